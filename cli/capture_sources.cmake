# SPDX-License-Identifier: MIT
# The tool's capture parsers (btsnoop reader, HCI events, link-layer PDUs),
# which the fuzz targets and their corpus replays build without the rest of
# the tool: one list for all of them.
set(OSTRELBLE_CAPTURE_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/byte_stream.cpp
    ${CMAKE_CURRENT_LIST_DIR}/capture_btsnoop.cpp
    ${CMAKE_CURRENT_LIST_DIR}/capture_packets.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hci_events.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ll_pdus.cpp
    ${CMAKE_CURRENT_LIST_DIR}/advertisement.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hex_text.cpp)
