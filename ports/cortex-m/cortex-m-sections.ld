/* SPDX-License-Identifier: MIT */
/* Sections of the Cortex-M firmware, for every board: the board's script
 * defines the FLASH and RAM regions and includes this one. */
ENTRY(reset_handler)
__stack_top = ORIGIN(RAM) + LENGTH(RAM);

SECTIONS
{
    .text : {
        KEEP(*(.vectors))
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > FLASH

    .ARM.exidx : {
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    } > FLASH

    .init_array : {
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    } > FLASH

    /* Initialised data and the C library's thread-local template, copied
     * from flash as one block, then its zeroed thread-local part. */
    .data : {
        . = ALIGN(8);
        __data_start = .;
        *(.data .data.*)
        . = ALIGN(8);
    } > RAM AT > FLASH
    __data_source = LOADADDR(.data);

    .tdata : {
        *(.tdata .tdata.*)
        . = ALIGN(8);
        __data_end = .;
    } > RAM AT > FLASH
    __tls_base = ADDR(.tdata);
    __tls_align = MAX(ALIGNOF(.tdata), ALIGNOF(.tbss));
    __arm32_tls_tcb_offset = MAX(8, __tls_align);

    .tbss (NOLOAD) : {
        __bss_start = .;
        *(.tbss .tbss.*)
        . = ALIGN(8);
    } > RAM
    /* .tbss takes no address space of its own: step over it by hand. */
    . = __bss_start + SIZEOF(.tbss);

    .bss (NOLOAD) : {
        *(.bss .bss.* COMMON)
        . = ALIGN(8);
        __bss_end = .;
    } > RAM

    /* What is left between .bss and the top of RAM is the stack. */
    __stack_limit = __bss_end;
}
