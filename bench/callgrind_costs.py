#!/usr/bin/env python3
"""Reads a callgrind output file and splits its instruction counts between the driver and
everything else (the simulated kernel, the C++ and C libraries).

A function belongs to the driver when it is in namespace vornalux (all driver code is) or
its source file lies in one of the driver folders under ROOT. Exclusive counts add up without overlap, so

    driver = sum of the exclusive counts of driver functions
    kernel = total - driver

  callgrind_costs.py split ROOT FILE
      total, driver and kernel instruction counts, and for every function outside the
      driver that the driver called, the instructions spent inside it (inclusive)
  callgrind_costs.py callees ROOT FILE
      every function outside the driver that a driver function called directly, the
      allocator calls among them (there must be none), and how often an allocator was
      called at all in the run (by anything)
"""
import re
import sys
from collections import defaultdict

DRIVER_FOLDERS = ("core", "softuart", "mcu", "lines", "secelem")
ALLOCATOR = re.compile(
    r"^(malloc|calloc|realloc|free|aligned_alloc|posix_memalign|memalign|valloc|pvalloc|"
    r"strdup|strndup|k[mzv]?alloc|kzalloc|vmalloc|kfree)\b|operator new|operator delete")
NAMED = re.compile(r"^\((\d+)\)(?: (.*))?$")


class Profile:
    def __init__(self):
        self.exclusive = defaultdict(int)   # function -> own instructions
        self.file_of = {}                   # function -> its source file
        self.calls = defaultdict(int)       # (caller, callee) -> calls
        self.inclusive = defaultdict(int)   # (caller, callee) -> instructions in the callee
        self.total = 0


def read_profile(path):
    names = {"fl": {}, "fn": {}}
    profile = Profile()
    file_name = function = callee = None
    call_pending = 0

    def resolve(space, text):
        match = NAMED.match(text)
        if not match:
            return text
        ident, name = match.groups()
        if name is not None:
            names[space][ident] = name
        return names[space].get(ident, "(%s)" % ident)

    with open(path, errors="replace") as lines:
        for line in lines:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            key, _, value = line.partition("=")
            if key in ("fl", "fi", "fe", "cfl", "cfi"):
                name = resolve("fl", value)
                if key == "fl":
                    file_name = name
            elif key in ("fn", "cfn"):
                name = resolve("fn", value)
                if key == "fn":
                    function = name
                    profile.file_of.setdefault(function, file_name)
                else:
                    callee = name
            elif key == "calls":
                call_pending = int(value.split()[0])
            elif key in ("ob", "cob", "jump", "jcnd"):
                continue
            elif line[0].isdigit() or line[0] in "+-*":
                fields = line.split()
                cost = int(fields[1]) if len(fields) > 1 else 0
                if call_pending:
                    profile.calls[(function, callee)] += call_pending
                    profile.inclusive[(function, callee)] += cost
                    call_pending = 0
                else:
                    profile.exclusive[function] += cost
                    profile.total += cost
    return profile


def driver_function(profile, root, function):
    # All driver code lives in namespace vornalux. The source file alone would not do:
    # callgrind names a function after the file of its first instruction, which may come
    # from an inline helper of another folder.
    if function.startswith("vornalux::"):
        return True
    source = profile.file_of.get(function) or ""
    return any(source.startswith("%s/%s/" % (root, folder)) for folder in DRIVER_FOLDERS)


def split(root, path):
    profile = read_profile(path)
    driver = sum(cost for fn, cost in profile.exclusive.items()
                 if driver_function(profile, root, fn))
    print("total %d" % profile.total)
    print("driver %d" % driver)
    print("kernel %d" % (profile.total - driver))
    # Instructions only: under --toggle-collect callgrind still counts calls made outside
    # the collected functions, so call counts would mislead.
    outside = defaultdict(int)
    for (caller, callee) in sorted(profile.calls):
        if driver_function(profile, root, caller) and not driver_function(profile, root, callee):
            outside[short(callee)] += profile.inclusive[(caller, callee)]
    for name, cost in sorted(outside.items()):
        print("call %s %d" % (name, cost))


def callees(root, path):
    profile = read_profile(path)
    outside = defaultdict(int)
    for (caller, callee), calls in profile.calls.items():
        if driver_function(profile, root, caller) and not driver_function(profile, root, callee):
            outside[short(callee)] += calls
    allocators_called = sum(calls for (caller, callee), calls in profile.calls.items()
                            if ALLOCATOR.search(short(callee)))
    bad = sorted(name for name in outside if ALLOCATOR.search(name))
    driver_functions = sum(1 for fn in profile.exclusive if driver_function(profile, root, fn))
    print("driver_functions_run %d" % driver_functions)
    print("outside_callees %d" % len(outside))
    print("outside_callee_names %s" % ",".join(sorted(outside)))
    print("non_vxk_callees %s" % (",".join(sorted(n for n in outside
                                                  if not n.startswith("vxk_"))) or "none"))
    print("driver_allocator_calls %d" % sum(outside[name] for name in bad))
    print("driver_allocator_callees %s" % (",".join(bad) or "none"))
    print("allocator_calls_in_run %d" % allocators_called)


def short(function):
    """A function's name without its parameter list."""
    function = function.replace("(anonymous namespace)", "{anonymous}")
    depth = 0
    for index, char in enumerate(function):
        if char == "(" and depth == 0 and not function[:index].endswith("operator"):
            return function[:index]
        if char in "<{":
            depth += 1
        elif char in ">}":
            depth -= 1
    return function


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] not in ("split", "callees"):
        sys.exit(__doc__)
    {"split": split, "callees": callees}[sys.argv[1]](sys.argv[2].rstrip("/"), sys.argv[3])
