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
    if [ -n "$sections" ]; then
        echo "$obj has forbidden sections: $sections"; status=1
    fi
    undefined_std=$("$NM" -uC "$obj" | grep -E 'std::' || true)
    if [ -n "$undefined_std" ]; then
        echo "$obj uses the C++ standard library:"; echo "$undefined_std"; status=1
    fi
done
[ $status -eq 0 ] && echo "driver objects: freestanding ($# objects checked)"
exit $status
