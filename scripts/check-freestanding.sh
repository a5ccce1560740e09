#!/bin/sh
# Fails when a driver object needs the C++ runtime or carries static constructors or
# unwind tables: the kernel provides none of them and never runs constructors.
# NM and OBJDUMP name the tools for cross-built objects (aarch64-linux-gnu-nm, ...).
set -eu
NM=${NM:-nm}
OBJDUMP=${OBJDUMP:-objdump}
status=0
for obj in "$@"; do
    bad=$("$NM" -u "$obj" | grep -E '__cxa_|_Znw|_Zna|_Zdl|_Zda|__gxx_personality|_Unwind_|__dso_handle' || true)
    if [ -n "$bad" ]; then
        echo "$obj needs the C++ runtime:"; echo "$bad"; status=1
    fi
    sections=$("$OBJDUMP" -h "$obj" | awk '{print $2}' | grep -E '^\.(init_array|ctors|eh_frame|gcc_except_table)' || true)
    # On a KASAN or KCSAN kernel each object has a constructor of the sanitizer's own
    # (_sub_I_<priority>_<n>: KASAN registers the globals' red zones, KCSAN calls its
    # __tsan_init), which the kernel runs (CONFIG_CONSTRUCTORS): constructors are allowed
    # there, a C++ initialiser (_GLOBAL__sub_I_...) never.
    initialisers=$("$NM" "$obj" | awk '$3 ~ /^_GLOBAL__sub_[ID]_/ { print $3 }')
    if [ -z "$initialisers" ] && "$NM" -u "$obj" | grep -qE ' (__asan_register_globals|__tsan_init)$'; then
        sections=$(echo "$sections" | grep -vE '^\.init_array(\.[0-9]+)?$' || true)
    fi
    if [ -n "$sections$initialisers" ]; then
        echo "$obj has forbidden sections or initialisers: $sections $initialisers"; status=1
    fi
    undefined_std=$("$NM" -uC "$obj" | grep -E 'std::' || true)
    if [ -n "$undefined_std" ]; then
        echo "$obj uses the C++ standard library:"; echo "$undefined_std"; status=1
    fi
done
[ $status -eq 0 ] && echo "driver objects: freestanding ($# objects checked)"
exit $status
