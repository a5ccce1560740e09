# Kbuild has no rule for C++. This one compiles $(src)/%.cpp with the flags Kbuild gives a
# C object of the module (scripts/Makefile.lib): the kernel's code-generation flags (the
# same ABI, retpolines, stack protector, arm64 register and branch-protection options),
# the sanitizer and coverage flags of an instrumented kernel (KASAN, KCSAN, UBSAN, KCOV,
# with the per-object switches such as KASAN_SANITIZE_x.o), the module's ccflags-y and
# the per-object defines (KBUILD_MODNAME, KBUILD_BASENAME); minus the options g++ rejects
# and the C files' include folders, plus the restrictions that keep the objects free of
# the C++ runtime. It goes through if_changed_dep, so header dependencies are tracked, and
# runs objtool like a C object.
#
# Include from a Kbuild file after setting VXK_SRC (the source root, for includes).

# The C++ compiler is found the way the kernel's build finds its C compiler: CC as the
# kernel's Makefiles set it ($(CROSS_COMPILE)gcc, or Debian's $(CROSS_COMPILE)gcc-14), with
# g++ for gcc (clang++ for clang), the same target prefix and version, and any launcher
# (ccache) in front kept.
vxk_cc := $(lastword $(CC))
vxk_cc_launcher := $(filter-out $(vxk_cc),$(CC))
vxk_cxx_name := $(strip $(if $(findstring clang,$(notdir $(vxk_cc))),\
	$(subst clang,clang++,$(vxk_cc)),$(subst gcc,g++,$(vxk_cc))))
VXK_CXX ?= $(strip $(vxk_cc_launcher) $(vxk_cxx_name))
vxk_cxx_compiler := $(lastword $(VXK_CXX))
# The Debian package holding that compiler: aarch64-linux-gnu-g++-14 is in
# g++-14-aarch64-linux-gnu, g++-14 in g++-14, clang++-19 in clang-19.
vxk_cxx_package = $(shell echo '$(notdir $(vxk_cxx_compiler))' | \
	sed -E 's/^(.*)-g\+\+(-[0-9]+)?$$/g++\2-\1/; s/^clang\+\+/clang/')

# C-only options: g++ warns about or refuses each.
VXK_C_ONLY_FLAGS := -std=gnu11 -std=gnu89 -Wno-pointer-sign -Wstrict-prototypes \
	-Wmissing-prototypes -Wold-style-definition -Wold-style-declaration \
	-Wdeclaration-after-statement -Wnested-externs -Wmissing-parameter-type \
	-Wimplicit-function-declaration -Wimplicit-int -Wno-override-init \
	-Wno-enum-int-mismatch -Wpointer-sign -Wdesignated-init -Wabsolute-value \
	-Werror=strict-prototypes -Werror=implicit-function-declaration -Werror=implicit-int \
	-Werror=incompatible-pointer-types -Werror=designated-init \
	-Wmissing-variable-declarations -Wno-unterminated-string-initialization

VXK_CXX_RESTRICTIONS := -std=gnu++20 -nostdinc -nostdinc++ -ffreestanding \
	-fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit \
	-fno-asynchronous-unwind-tables -fno-unwind-tables -fno-sized-deallocation \
	-fno-aligned-new -fno-common -Wall -Wextra -Wno-unused-parameter

# arm64: atomics inline, not through libgcc's out-of-line helpers (no libgcc in the kernel).
VXK_CXX_ARCH_FLAGS := $(if $(filter arm64,$(SRCARCH)),-mno-outline-atomics)

# The freestanding headers the driver may use (stdint.h, stddef.h, stdbool.h) come from
# the compiler's own include directory; nothing else is on the path but the source root.
# Asked once, not for every object.
VXK_CXX_INCLUDES := -isystem $(shell $(vxk_cxx_compiler) -print-file-name=include 2>/dev/null) \
	-I$(VXK_SRC)

# Kbuild's own composition of a C object's flags, without the kernel's include paths and
# forced includes ($(c_flags) has those: compiler_types.h's "#define auto __auto_type"
# breaks C++). The -I folders of ccflags-y are the shim's (its stdint.h stand-ins): the
# C++ has only the source root. Sanitizer flags are in $(_c_flags) where the kernel sets
# them, so the C++ is checked like the C.
vxk_cxxflags = $(filter-out $(VXK_C_ONLY_FLAGS) $(filter -I%,$(ccflags-y)), \
	$(_c_flags) $(modkern_cflags) $(basename_flags) $(modname_flags)) \
	$(VXK_CXX_RESTRICTIONS) $(VXK_CXX_ARCH_FLAGS) $(VXK_CXX_INCLUDES)

quiet_cmd_vxk_cxx = C++ [M]  $@
      cmd_vxk_cxx = $(VXK_CXX) -Wp,-MMD,$(depfile) $(vxk_cxxflags) -c -o $@ $< $(cmd_objtool)

$(obj)/%.o: $(src)/%.cpp FORCE | vxk-cxx-check
	$(call if_changed_dep,vxk_cxx)

# Before the first C++ object: a missing compiler is named with the package to install.
PHONY += vxk-cxx-check
vxk-cxx-check:
	@command -v $(vxk_cxx_compiler) >/dev/null || { \
	    echo "vornalux: this kernel is built with $(vxk_cc), so the module's C++ needs" \
	        "$(vxk_cxx_compiler), which is not installed." >&2; \
	    echo "vornalux: install it with: apt-get install $(vxk_cxx_package)" >&2; exit 1; }
