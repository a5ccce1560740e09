// SPDX-License-Identifier: GPL-2.0
/*
 * Kernel file reading and the kernel's text functions for the driver.
 */
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/kstrtox.h>
#include <linux/math64.h>
#include <linux/string.h>

#include "vxk_linux.h"

struct vxk_file *vxk_filp_open(const char *path, int flags, unsigned short mode)
{
	return (struct vxk_file *)filp_open(path, flags, mode);
}

long vxk_kernel_read(struct vxk_file *file, void *buf, size_t count,
		     int64_t *pos)
{
	loff_t offset = *pos;
	ssize_t ret = kernel_read((struct file *)file, buf, count, &offset);

	*pos = offset;
	return ret;
}

void vxk_filp_close(struct vxk_file *file)
{
	filp_close((struct file *)file, NULL);
}

u64 vxk_div_u64(u64 dividend, u32 divisor)
{
	return div_u64(dividend, divisor);
}

s64 vxk_div_s64(s64 dividend, s32 divisor)
{
	return div_s64(dividend, divisor);
}

int vxk_kstrtoint(const char *s, unsigned int base, int *res)
{
	return kstrtoint(s, base, res);
}

int vxk_kstrtouint(const char *s, unsigned int base, unsigned int *res)
{
	return kstrtouint(s, base, res);
}

int vxk_kstrtoll(const char *s, unsigned int base, long long *res)
{
	return kstrtoll(s, base, res);
}

int vxk_scnprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	int len;

	va_start(args, fmt);
	len = vscnprintf(buf, size, fmt, args);
	va_end(args);
	return len;
}

int vxk_sysfs_emit(char *buf, const char *fmt, ...)
{
	va_list args;
	int len;

	va_start(args, fmt);
	len = vscnprintf(buf, VXK_PAGE_SIZE, fmt, args);
	va_end(args);
	return len;
}

size_t vxk_strlen(const char *s)
{
	return strlen(s);
}

int vxk_strncmp(const char *a, const char *b, size_t n)
{
	return strncmp(a, b, n);
}

char *vxk_strchr(const char *s, int c)
{
	return strchr(s, c);
}

char *vxk_strstr(const char *haystack, const char *needle)
{
	return strstr(haystack, needle);
}

int vxk_memcmp(const void *a, const void *b, size_t n)
{
	return memcmp(a, b, n);
}

void *vxk_memset(void *s, int c, size_t n)
{
	return memset(s, c, n);
}

void *vxk_memcpy(void *dest, const void *src, size_t n)
{
	return memcpy(dest, src, n);
}
