// Linked into every executable of a sanitizer or fuzzing build: the tests, the
// runner they start and a binary started by hand all run with these settings
// (ASAN_OPTIONS and its kin in the environment still take precedence).
#if !defined(TARNIVELL_LSAN_SUPPRESSIONS) || !defined(TARNIVELL_TSAN_SUPPRESSIONS)
#error "TARNIVELL_LSAN_SUPPRESSIONS and TARNIVELL_TSAN_SUPPRESSIONS name the suppression files"
#endif

#define TARNIVELL_SANITIZER_OPTIONS extern "C" __attribute__((used, visibility("default"))) const char*

// Allocation stacks are unwound in full: libraries built without frame pointers
// (GLib) would otherwise cut a leak's stack short of the call that names it.
TARNIVELL_SANITIZER_OPTIONS __asan_default_options() {
    return "detect_leaks=1:fast_unwind_on_malloc=0:check_initialization_order=1:strict_init_order=1:"
           "detect_stack_use_after_return=1";
}

TARNIVELL_SANITIZER_OPTIONS __lsan_default_options() {
    return "suppressions=" TARNIVELL_LSAN_SUPPRESSIONS ":print_suppressions=0";
}

TARNIVELL_SANITIZER_OPTIONS __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}

TARNIVELL_SANITIZER_OPTIONS __tsan_default_options() {
    return "halt_on_error=1:second_deadlock_stack=1:suppressions=" TARNIVELL_TSAN_SUPPRESSIONS ":print_suppressions=0";
}
