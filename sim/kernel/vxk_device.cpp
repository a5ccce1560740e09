// The device model: classes, devices, their attribute files and change notification, as
// sysfs and kernfs keep them (the files' reads and writes are in sim/kernel/device_model.cpp).
#include <cstring>

#include "sim/kernel/boundary.h"

using vxsim::impl;
using vxsim::boundary::err_ptr;
using vxsim::boundary::kernel;

namespace {

vxsim::SimDevice *as_device(vxk_device *dev) {
    return reinterpret_cast<vxsim::SimDevice *>(dev);
}

// The files of a device being added, checked as sysfs checks each attribute it creates.
int add_files(vxsim::SimDevice &d, struct vxk_attribute *const *attrs, int count) {
    for (int i = 0; i < count; ++i) {
        vxk_attribute *attr = attrs[i];
        if ((attr->mode & 0222) && attr->store == nullptr)
            kernel().violation(std::string("attribute ") + attr->name +
                               ": write permission without store");
        if ((attr->mode & 0444) && attr->show == nullptr)
            kernel().violation(std::string("attribute ") + attr->name +
                               ": read permission without show");
        const std::string rel = d.name + "/" + attr->name;
        if (kernel().faults.device_file.count(rel))
            return -VXK_ENOMEM;
        for (auto &node : d.files)
            if (std::strcmp(node->attr->name, attr->name) == 0)
                return -VXK_EEXIST;
        auto node = std::make_shared<vxsim::SimNode>();
        node->path = "class/" + d.cls->name + "/" + rel;
        node->device = &d;
        node->attr = attr;
        d.files.push_back(node);
    }
    return 0;
}

// The device's uevent, with what a rule run for it finds in the device's folder.
void announce(const vxsim::SimDevice &d, const char *action) {
    vxsim::Uevent event{action, "devices/", {}};
    event.devpath += d.parent ? "platform/" + d.parent->name + "/" : std::string("virtual/");
    event.devpath += d.cls->name + "/" + d.name;
    for (const auto &node : d.files)
        event.files.push_back(node->attr->name);
    impl().uevents.push_back(std::move(event));
}

} // namespace

extern "C" {

struct vxk_class *vxk_class_create(const char *name) {
    auto &im = impl();
    if (kernel().faults.class_create)
        return err_ptr<vxk_class>(-VXK_ENOMEM);
    for (auto &c : im.classes)
        if (c->live && c->name == name)
            return err_ptr<vxk_class>(-VXK_EEXIST);
    im.classes.push_back(std::make_unique<vxsim::SimClass>());
    im.classes.back()->name = name;
    return reinterpret_cast<vxk_class *>(im.classes.back().get());
}

void vxk_class_destroy(struct vxk_class *cls) {
    if (vxk_is_err_or_null(cls))
        return;
    auto *c = reinterpret_cast<vxsim::SimClass *>(cls);
    if (!c->live) {
        kernel().violation("class_destroy of a destroyed class");
        return;
    }
    for (vxsim::SimDevice *d : c->devices)
        if (d->live)
            kernel().violation("class_destroy with device " + d->name + " still present");
    c->live = false;
}

struct vxk_device *vxk_device_create_with_files(struct vxk_class *cls, struct vxk_device *parent,
                                                const char *name,
                                                struct vxk_attribute *const *attrs, int count) {
    if (vxk_is_err_or_null(cls)) {
        kernel().violation("device_create in an invalid class");
        return err_ptr<vxk_device>(-VXK_EINVAL);
    }
    if (vxk_is_err(parent) || (parent != nullptr && !as_device(parent)->live)) {
        kernel().violation("device_create under an invalid or removed parent");
        return err_ptr<vxk_device>(-VXK_EINVAL);
    }
    if (kernel().faults.device_create.count(name))
        return err_ptr<vxk_device>(-VXK_ENOMEM);
    auto *c = reinterpret_cast<vxsim::SimClass *>(cls);
    for (vxsim::SimDevice *d : c->devices)
        if (d->live && d->name == name)
            return err_ptr<vxk_device>(-VXK_EEXIST);
    auto d = std::make_unique<vxsim::SimDevice>();
    d->name = name;
    d->cls = c;
    d->parent = as_device(parent);
    const int error = add_files(*d, attrs, count);
    if (error != 0)
        return err_ptr<vxk_device>(error); // as device_add: no device without its files
    vxsim::SimDevice *added = d.get();
    impl().devices.push_back(std::move(d));
    c->devices.push_back(added);
    for (auto &node : added->files)
        impl().nodes.push_back(node);
    announce(*added, "add");
    return reinterpret_cast<vxk_device *>(added);
}

// As device_unregister: the files disappear at once for new accesses, then removal waits
// for the handlers still running inside them (a blink train, a flashing run) to return.
void vxk_device_destroy(struct vxk_device *dev) {
    vxsim::SimDevice *d = as_device(dev);
    if (vxk_is_err_or_null(dev) || !d->live) {
        kernel().violation("device_destroy of an invalid or destroyed device");
        return;
    }
    std::vector<std::shared_ptr<vxsim::SimNode>> files;
    files.swap(d->files);
    for (auto &node : files)
        node->removed = true;
    announce(*d, "remove");
    d->live = false;
    for (auto &node : files)
        while (node->active > 0 && kernel().in_process())
            vxk_msleep(1);
}

struct vxk_kernfs_node *vxk_kernfs_find_attr(struct vxk_device *dev, const char *name) {
    if (vxk_is_err_or_null(dev))
        return nullptr;
    for (auto &node : as_device(dev)->files) {
        if (std::strcmp(node->attr->name, name) == 0) {
            ++node->refs;
            return reinterpret_cast<vxk_kernfs_node *>(node.get());
        }
    }
    return nullptr;
}

void vxk_kernfs_notify(struct vxk_kernfs_node *kn) {
    auto *node = reinterpret_cast<vxsim::SimNode *>(kn);
    if (node->refs <= 0)
        kernel().violation("kernfs_notify on a node without a reference");
    // kernfs_notify takes a lock that sleeps on PREEMPT_RT.
    if (impl().in_hard_timer)
        kernel().violation("kernfs_notify from a hard-interrupt timer");
    ++node->events;
    if (kernel().on_notify && !node->removed)
        kernel().on_notify(node->path);
}

void vxk_kernfs_put(struct vxk_kernfs_node *kn) {
    if (kn == nullptr)
        return;
    auto *node = reinterpret_cast<vxsim::SimNode *>(kn);
    if (--node->refs < 0)
        kernel().violation("kernfs_put without a reference");
}

} // extern "C"
