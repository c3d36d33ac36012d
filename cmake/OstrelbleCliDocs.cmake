# SPDX-License-Identifier: MIT
# The tool's manual page and its bash and zsh completion, made at build time
# from the built tool's own --help (scripts/cli_docs.py), so they list the
# options the tool has. A cross build runs the tool through its emulator;
# without one the page and the completion are left out.
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    message(STATUS "ostrelble: no emulator for the target, so no manual page and no shell completion")
    return()
endif()
find_program(OSTRELBLE_DOCS_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(OSTRELBLE_DOCS_PYTHON python3)
if(NOT OSTRELBLE_DOCS_PYTHON)
    message(STATUS "ostrelble: python3 not found, so no manual page and no shell completion")
    return()
endif()

set(OSTRELBLE_DOCS_DIR ${PROJECT_BINARY_DIR}/cli-docs)
set(OSTRELBLE_MAN_PAGE ${OSTRELBLE_DOCS_DIR}/ostrelble.1)
set(OSTRELBLE_BASH_COMPLETION ${OSTRELBLE_DOCS_DIR}/ostrelble.bash)
set(OSTRELBLE_ZSH_COMPLETION ${OSTRELBLE_DOCS_DIR}/_ostrelble)
set(ostrelble_emulator "")
if(CMAKE_CROSSCOMPILING)
    string(REPLACE ";" "," ostrelble_emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
endif()
# The page's date: SOURCE_DATE_EPOCH where set, so a rebuild packs the same bytes.
string(TIMESTAMP ostrelble_docs_date "%Y-%m-%d" UTC)
add_custom_command(
    OUTPUT ${OSTRELBLE_MAN_PAGE} ${OSTRELBLE_MAN_PAGE}.gz ${OSTRELBLE_BASH_COMPLETION} ${OSTRELBLE_ZSH_COMPLETION}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${OSTRELBLE_DOCS_DIR}
    COMMAND ${OSTRELBLE_DOCS_PYTHON} ${PROJECT_SOURCE_DIR}/scripts/cli_docs.py
        --tool $<TARGET_FILE:ostrelble_tool> "--emulator=${ostrelble_emulator}"
        --template ${PROJECT_SOURCE_DIR}/docs/ostrelble.1.in
        --version ${PROJECT_VERSION} --date ${ostrelble_docs_date}
        --man ${OSTRELBLE_MAN_PAGE} --man-gz ${OSTRELBLE_MAN_PAGE}.gz
        --bash ${OSTRELBLE_BASH_COMPLETION} --zsh ${OSTRELBLE_ZSH_COMPLETION}
    DEPENDS ostrelble_tool ${PROJECT_SOURCE_DIR}/scripts/cli_docs.py ${PROJECT_SOURCE_DIR}/docs/ostrelble.1.in
    COMMENT "Manual page and shell completion from ostrelble --help"
    VERBATIM)
add_custom_target(ostrelble_cli_docs ALL
    DEPENDS ${OSTRELBLE_MAN_PAGE} ${OSTRELBLE_BASH_COMPLETION} ${OSTRELBLE_ZSH_COMPLETION})

# OPTIONAL: a build of the tool target alone installs without them.
if(OSTRELBLE_INSTALL)
    install(FILES ${OSTRELBLE_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool OPTIONAL)
    # Where bash-completion and Debian's zsh look for them.
    install(FILES ${OSTRELBLE_BASH_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME ostrelble COMPONENT tool OPTIONAL)
    install(FILES ${OSTRELBLE_ZSH_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
        COMPONENT tool OPTIONAL)
endif()
