// Classes, devices, attribute files as sysfs serves them, and their nodes.
#include <cstring>

#include "sim/kernel/kernel_impl.h"

namespace vxsim {

std::vector<std::string> split_path(const std::string &path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        if (slash > start)
            parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

std::string join_path(const std::vector<std::string> &parts) {
    std::string path;
    for (const std::string &part : parts)
        path += (path.empty() ? "" : "/") + part;
    return path;
}

// "class/<class>/<device>/<file>"
SimNode *Kernel::Impl::find_file(const std::string &path) const {
    std::vector<std::string> parts = split_path(path);
    if (parts.size() != 4 || parts[0] != "class")
        return nullptr;
    for (const auto &cls : classes) {
        if (!cls->live || cls->name != parts[1])
            continue;
        for (SimDevice *dev : cls->devices) {
            if (!dev->live || dev->name != parts[2])
                continue;
            for (const auto &node : dev->files)
                if (std::strcmp(node->attr->name, parts[3].c_str()) == 0)
                    return node.get();
        }
    }
    return nullptr;
}

SysfsResult Kernel::sysfs_read(const std::string &path) {
    VXSIM_CHECK(in_process());
    SimNode *node = impl_->find_file(path);
    if (node == nullptr)
        return {-VXK_ENOENT, {}};
    if ((node->attr->mode & 0444) == 0)
        return {-VXK_EACCES, {}};
    if (node->attr->show == nullptr)
        return {-VXK_EIO, {}};
    std::string page(VXK_PAGE_SIZE, '\0');
    ++node->active;
    impl_->show_pages.insert(page.data());
    long rc =
        node->attr->show(reinterpret_cast<vxk_device *>(node->device), node->attr, page.data());
    impl_->show_pages.erase(page.data());
    --node->active;
    if (rc >= VXK_PAGE_SIZE)
        violation("show of " + path + " filled the whole page");
    if (rc < 0)
        return {rc, {}};
    page.resize(static_cast<size_t>(rc));
    return {rc, page};
}

// As sysfs does: a write reaches the handler as at most one page followed by a 0 byte, and
// an empty write never reaches it.
SysfsResult Kernel::sysfs_write(const std::string &path, std::string_view data) {
    VXSIM_CHECK(in_process());
    SimNode *node = impl_->find_file(path);
    if (node == nullptr)
        return {-VXK_ENOENT, {}};
    if ((node->attr->mode & 0222) == 0)
        return {-VXK_EACCES, {}};
    if (node->attr->store == nullptr)
        return {-VXK_EIO, {}};
    size_t len = std::min<size_t>(data.size(), VXK_PAGE_SIZE);
    if (len == 0)
        return {0, {}};
    std::string buf(data.substr(0, len));
    ++node->active;
    long rc = node->attr->store(reinterpret_cast<vxk_device *>(node->device), node->attr,
                                buf.c_str(), len);
    --node->active;
    if (rc > static_cast<long>(len))
        violation("store of " + path + " consumed more than it was given");
    return {rc, {}};
}

SysfsResult Kernel::sysfs_write_all(const std::string &path, std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        SysfsResult r = sysfs_write(path, data.substr(done));
        if (r.rc <= 0)
            return r;
        done += static_cast<size_t>(r.rc);
    }
    return {static_cast<long>(done), {}};
}

std::vector<std::string> Kernel::class_names() const {
    std::vector<std::string> names;
    for (const auto &cls : impl_->classes)
        if (cls->live)
            names.push_back(cls->name);
    return names;
}

std::vector<std::string> Kernel::device_names(const std::string &cls_name) const {
    std::vector<std::string> names;
    for (const auto &cls : impl_->classes)
        if (cls->live && cls->name == cls_name)
            for (SimDevice *dev : cls->devices)
                if (dev->live)
                    names.push_back(dev->name);
    return names;
}

std::vector<std::string> Kernel::file_names(const std::string &cls_name,
                                            const std::string &dev_name) const {
    std::vector<std::string> names;
    for (const auto &cls : impl_->classes)
        if (cls->live && cls->name == cls_name)
            for (SimDevice *dev : cls->devices)
                if (dev->live && dev->name == dev_name)
                    for (const auto &node : dev->files)
                        names.push_back(node->attr->name);
    return names;
}

int Kernel::file_mode(const std::string &path) const {
    SimNode *node = impl_->find_file(path);
    return node ? node->attr->mode : -1;
}

const std::vector<Uevent> &Kernel::uevents() const {
    return impl_->uevents;
}

uint64_t Kernel::notify_count(const std::string &path) const {
    // The newest node of that path: a new probe creates the file anew.
    for (auto it = impl_->nodes.rbegin(); it != impl_->nodes.rend(); ++it)
        if ((*it)->path == path)
            return (*it)->events;
    return 0;
}

} // namespace vxsim
