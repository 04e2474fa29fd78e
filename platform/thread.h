// Threads, created running.
#pragma once
#include "platform/types.h"

typedef struct os_thread_object* os_thread;
typedef uint32_t (*os_thread_routine)(void* arg);

enum : uint32_t { OS_STACK_SIZE_PARAM_IS_A_RESERVATION = 0x10000 };

// Starts routine(arg) on a new thread with the given stack reservation.
// Null on failure (the reason is in os_last_error()).
os_thread os_thread_create(uint64_t stack_size, uint32_t creation_flags, os_thread_routine routine,
                           void* arg, uint32_t* id);
uint32_t os_thread_wait(os_thread t, uint32_t timeout_ms);  // OS_WAIT_* result
int os_thread_close(os_thread t);                           // gives the handle back
int os_thread_terminate(os_thread t, uint32_t exit_code);   // 0, or the error code

// Gives the processor to another ready thread; sleeps.
void os_thread_yield();
void os_sleep_ms(uint32_t ms);
// Milliseconds of a clock that only goes forward, from an arbitrary start.
uint64_t os_monotonic_ms();

// System page size and allocation granularity.
void os_system_info(uint64_t* page_size, uint64_t* allocation_granularity);

// Stack reservation for every engine thread, given the allocation granularity.
uint64_t os_engine_thread_stack(uint64_t allocation_granularity);

// Raise the process priority (high class, no dynamic boost); failures are ignored.
void os_raise_priority();

// Lets the process hold as many open sockets as the system allows it (the soft limit
// on open files up to the hard one); failures are ignored.
void os_raise_open_file_limit();

// End the process at once with the code, without the runtime's exit handlers.
// The terminal is put back first.
[[noreturn]] void os_exit_now(uint32_t code);
