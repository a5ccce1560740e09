# Kbuild has no rule for C++. This one compiles $(src)/%.cpp with the kernel's own
# code-generation flags (the same ABI, retpolines, stack protector, arm64 register and
# branch-protection options as the C objects) minus the options g++ rejects, plus the
# restrictions that keep the objects free of the C++ runtime. It goes through
# if_changed_dep, so header dependencies are tracked, and runs objtool like a C object.
#
# Include from a Kbuild file after setting VXK_SRC (the source root, for includes).

# The kernel's compiler, as a C++ compiler of the same version and target.
VXK_CXX ?= $(subst gcc,g++,$(strip $(CC)))

# C-only options: g++ warns about or refuses each.
VXK_C_ONLY_FLAGS := -std=gnu11 -std=gnu89 -Wno-pointer-sign -Wstrict-prototypes \
	-Wmissing-prototypes -Wold-style-definition -Wold-style-declaration \
	-Wdeclaration-after-statement -Wnested-externs -Wmissing-parameter-type \
	-Wimplicit-function-declaration -Wimplicit-int -Wno-override-init \
	-Wno-enum-int-mismatch -Wpointer-sign -Wdesignated-init -Wabsolute-value \
	-Werror=strict-prototypes -Werror=implicit-function-declaration -Werror=implicit-int \
	-Werror=incompatible-pointer-types -Werror=designated-init \
	-Wmissing-variable-declarations

VXK_CXX_RESTRICTIONS := -std=gnu++20 -nostdinc -nostdinc++ -ffreestanding \
	-fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit \
	-fno-asynchronous-unwind-tables -fno-unwind-tables -fno-sized-deallocation \
	-fno-aligned-new -fno-common -Wall -Wextra -Wno-unused-parameter \
	$(if $(filter 0,$(VXK_WERROR)),,-Werror)

# arm64: atomics inline, not through libgcc's out-of-line helpers (no libgcc in the kernel).
VXK_CXX_ARCH_FLAGS := $(if $(filter arm64,$(SRCARCH)),-mno-outline-atomics)

# The freestanding headers the driver may use (stdint.h, stddef.h, stdbool.h) come from
# the compiler's own include directory; nothing else is on the path but the source root.
VXK_CXX_INCLUDES := -isystem $(shell $(VXK_CXX) -print-file-name=include) -I$(VXK_SRC)

vxk_cxxflags = $(filter-out $(VXK_C_ONLY_FLAGS), $(KBUILD_CPPFLAGS) $(KBUILD_CFLAGS) \
	$(KBUILD_CFLAGS_MODULE) $(CFLAGS_MODULE)) $(VXK_CXX_RESTRICTIONS) \
	$(VXK_CXX_ARCH_FLAGS) $(VXK_CXX_INCLUDES)

quiet_cmd_vxk_cxx = C++ [M]  $@
      cmd_vxk_cxx = $(VXK_CXX) -Wp,-MMD,$(depfile) $(vxk_cxxflags) -c -o $@ $< $(cmd_objtool)

$(obj)/%.o: $(src)/%.cpp FORCE
	$(call if_changed_dep,vxk_cxx)
