// Kernel file reading (the one file the driver reads, the device tree's model text), and the
// text services with the kernel's own rules (which differ from the C library's: no leading
// whitespace, one trailing newline allowed, overflow is -ERANGE, simple_strtol reads no '+').
#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "sim/kernel/boundary.h"

using vxsim::impl;
using vxsim::boundary::err_ptr;
using vxsim::boundary::kernel;

namespace {

constexpr unsigned kOverflow = 1u << 31;

unsigned radix_fixup(const char **s, unsigned base) {
    if (base == 0) {
        if ((*s)[0] == '0') {
            base = ((*s)[1] | 0x20) == 'x' ? 16 : 8;
        } else {
            base = 10;
        }
    }
    if (base == 16 && (*s)[0] == '0' && ((*s)[1] | 0x20) == 'x')
        *s += 2;
    return base;
}

int digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    char lower = static_cast<char>(c | 0x20);
    if (lower >= 'a' && lower <= 'f')
        return lower - 'a' + 10;
    return 16;
}

// Returns the digits consumed, with kOverflow set when the value did not fit 64 bits.
unsigned parse_integer(const char *s, unsigned base, unsigned long long *out) {
    unsigned long long value = 0;
    unsigned consumed = 0;
    bool overflow = false;
    for (; *s; ++s, ++consumed) {
        int d = digit_value(*s);
        if (d >= static_cast<int>(base))
            break;
        if (value > (ULLONG_MAX - static_cast<unsigned>(d)) / base)
            overflow = true;
        value = value * base + static_cast<unsigned>(d);
    }
    *out = value;
    return consumed | (overflow ? kOverflow : 0);
}

int strict_ull(const char *s, unsigned base, unsigned long long *res) {
    base = radix_fixup(&s, base);
    unsigned long long value;
    unsigned rv = parse_integer(s, base, &value);
    if (rv & kOverflow)
        return -VXK_ERANGE;
    if (rv == 0)
        return -VXK_EINVAL;
    s += rv;
    if (*s == '\n')
        ++s;
    if (*s)
        return -VXK_EINVAL;
    *res = value;
    return 0;
}

int kstrtoull(const char *s, unsigned base, unsigned long long *res) {
    if (s[0] == '+')
        ++s;
    return strict_ull(s, base, res);
}

} // namespace

extern "C" {

uint64_t vxk_div_u64(uint64_t dividend, uint32_t divisor) {
    VXSIM_CHECK(divisor != 0);
    return dividend / divisor;
}

int64_t vxk_div_s64(int64_t dividend, int32_t divisor) {
    VXSIM_CHECK(divisor != 0);
    return dividend / divisor;
}

// ---- kernel file reading ----

struct vxk_file *vxk_filp_open(const char *path, int, unsigned short) {
    if (std::strcmp(path, "/proc/device-tree/model") != 0 || !kernel().pi_model_text)
        return err_ptr<vxk_file>(-VXK_ENOENT);
    auto file = std::make_unique<vxsim::SimFile>();
    // The firmware's property is a string with its terminating zero.
    file->data = *kernel().pi_model_text + std::string(1, '\0');
    impl().open_files.push_back(std::move(file));
    return reinterpret_cast<vxk_file *>(impl().open_files.back().get());
}

long vxk_kernel_read(struct vxk_file *file, void *buf, size_t count, int64_t *pos) {
    auto *f = reinterpret_cast<vxsim::SimFile *>(file);
    if (*pos < 0 || static_cast<size_t>(*pos) >= f->data.size())
        return 0;
    size_t n = std::min(count, f->data.size() - static_cast<size_t>(*pos));
    std::memcpy(buf, f->data.data() + *pos, n);
    *pos += static_cast<int64_t>(n);
    return static_cast<long>(n);
}

void vxk_filp_close(struct vxk_file *file) {
    auto &files = impl().open_files;
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (it->get() == reinterpret_cast<vxsim::SimFile *>(file)) {
            files.erase(it);
            return;
        }
    }
    kernel().violation("filp_close of a file that is not open");
}

// ---- text ----

int vxk_kstrtoll(const char *s, unsigned int base, long long *res) {
    unsigned long long tmp;
    if (s[0] == '-') {
        int rv = strict_ull(s + 1, base, &tmp);
        if (rv < 0)
            return rv;
        if (static_cast<long long>(0 - tmp) > 0)
            return -VXK_ERANGE;
        *res = static_cast<long long>(0 - tmp);
        return 0;
    }
    int rv = kstrtoull(s, base, &tmp);
    if (rv < 0)
        return rv;
    if (static_cast<long long>(tmp) < 0)
        return -VXK_ERANGE;
    *res = static_cast<long long>(tmp);
    return 0;
}

int vxk_kstrtoint(const char *s, unsigned int base, int *res) {
    long long tmp;
    int rv = vxk_kstrtoll(s, base, &tmp);
    if (rv < 0)
        return rv;
    if (tmp != static_cast<int>(tmp))
        return -VXK_ERANGE;
    *res = static_cast<int>(tmp);
    return 0;
}

int vxk_kstrtouint(const char *s, unsigned int base, unsigned int *res) {
    unsigned long long tmp;
    int rv = kstrtoull(s, base, &tmp);
    if (rv < 0)
        return rv;
    if (tmp > UINT_MAX)
        return -VXK_ERANGE;
    *res = static_cast<unsigned int>(tmp);
    return 0;
}

// The kernel's scnprintf: what was written, never more than size - 1. A size beyond the page
// of a running show handler would let the text run past it.
int vxk_scnprintf(char *buf, size_t size, const char *fmt, ...) {
    if (size > VXK_PAGE_SIZE && vxsim::impl().show_pages.count(buf) != 0)
        vxsim::Kernel::instance().violation("scnprintf into a sysfs page with a size beyond it");
    if (size == 0)
        return 0;
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(buf, size, fmt, args);
    va_end(args);
    return n < 0 ? 0 : (static_cast<size_t>(n) < size ? n : static_cast<int>(size - 1));
}

// scnprintf's count: what was written, never more than the page holds.
int vxk_sysfs_emit(char *buf, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(buf, VXK_PAGE_SIZE, fmt, args);
    va_end(args);
    return n < 0 ? 0 : (n < VXK_PAGE_SIZE ? n : VXK_PAGE_SIZE - 1);
}

size_t vxk_strlen(const char *s) {
    return std::strlen(s);
}
int vxk_strncmp(const char *a, const char *b, size_t n) {
    return std::strncmp(a, b, n);
}
char *vxk_strchr(const char *s, int c) {
    return const_cast<char *>(std::strchr(s, c));
}
char *vxk_strstr(const char *h, const char *n) {
    return const_cast<char *>(std::strstr(h, n));
}
int vxk_memcmp(const void *a, const void *b, size_t n) {
    return std::memcmp(a, b, n);
}
void *vxk_memset(void *s, int c, size_t n) {
    return std::memset(s, c, n);
}
void *vxk_memcpy(void *d, const void *s, size_t n) {
    return std::memcpy(d, s, n);
}

} // extern "C"
