// Linked into every executable of the sanitizer build. Shared libraries allocate in their
// constructors and some give such blocks up on purpose (GLib leaves its first quark table behind
// once a process registers more than 2,048 quarks), which the leak checker would report at exit.
// Allocations made while the libraries start are not checked: the checker is off from before the
// first library constructor (.preinit_array runs before them) until the program's own first one.
#include <sanitizer/lsan_interface.h>

static void velmora_leak_checks_off(void) { __lsan_disable(); }

__attribute__((section(".preinit_array"), used)) static void (*const velmora_preinit)(void) =
    velmora_leak_checks_off;

__attribute__((constructor(101))) static void velmora_leak_checks_on(void) { __lsan_enable(); }
