// SPDX-License-Identifier: MIT
/* Reset and fault handling for the Cortex-M boards: the vector table, the
 * copy of .data and clearing of .bss, the FPU (where there is one) switched
 * on before any float instruction, then main. Its status leaves through semihosting (picolibc's
 * _exit), which makes the emulator exit with it. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

extern uint32_t __stack_top[], __data_start[], __data_end[], __data_source[];
extern uint32_t __bss_start[], __bss_end[], __tls_base[];
extern void (*__init_array_start[])(void), (*__init_array_end[])(void);

extern int  main(void);
extern void _set_tls(void *tls);

void reset_handler(void);
void fault_handler(void);

/* Faults end the run with a status of their own instead of hanging. */
void fault_handler(void)
{
    fputs("cortex-m: fault\n", stdout);
    fflush(stdout);
    _exit(3);
}

/* Called once the FPU is on: reset_handler itself runs only integer code. */
__attribute__((noinline)) static void start(void)
{
    memcpy(__data_start, __data_source, (size_t)((char *)__data_end - (char *)__data_start));
    memset(__bss_start, 0, (size_t)((char *)__bss_end - (char *)__bss_start));
    _set_tls(__tls_base);
    for (void (**f)(void) = __init_array_start; f != __init_array_end; ++f)
        (*f)();
    const int status = main();
    fflush(stdout);
    _exit(status);
}

void reset_handler(void)
{
#if defined(__ARM_FP)
    /* CPACR: full access to coprocessors 10 and 11, the FPU. */
    volatile uint32_t *const cpacr = (volatile uint32_t *)0xE000ED88u;
    *cpacr |= 0xFu << 20;
    __asm__ volatile("dsb\n\tisb" ::: "memory");
#endif
    start();
}

/* Initial stack pointer, reset, then NMI, HardFault, MemManage, BusFault,
 * UsageFault, SVCall, DebugMonitor, PendSV, SysTick; the table holds
 * addresses as words, which is what the core reads. */
#define VECTOR(fn) ((uint32_t)(uintptr_t)(fn))
__attribute__((section(".vectors"), used)) static const uint32_t vectors[16] = {
    VECTOR(__stack_top),
    VECTOR(reset_handler),
    VECTOR(fault_handler),
    VECTOR(fault_handler),
    VECTOR(fault_handler),
    VECTOR(fault_handler),
    VECTOR(fault_handler),
    0,
    0,
    0,
    0,
    VECTOR(fault_handler),
    VECTOR(fault_handler),
    0,
    VECTOR(fault_handler),
    VECTOR(fault_handler),
};
