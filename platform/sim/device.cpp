// The device model: classes, devices, their attribute files and change notification, as
// sysfs and kernfs keep them (the files' reads and writes are in sim/kernel/device_model.cpp).
#include <cstring>

#include "platform/sim/boundary.h"

using vxsim::impl;
using vxsim::boundary::err_ptr;
using vxsim::boundary::kernel;

namespace {

vxsim::SimDevice *as_device(vxk_device *dev) {
    return reinterpret_cast<vxsim::SimDevice *>(dev);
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

struct vxk_device *vxk_device_create(struct vxk_class *cls, const char *name) {
    auto &im = impl();
    if (vxk_is_err_or_null(cls)) {
        kernel().violation("device_create in an invalid class");
        return err_ptr<vxk_device>(-VXK_EINVAL);
    }
    if (kernel().faults.device_create.count(name))
        return err_ptr<vxk_device>(-VXK_ENOMEM);
    auto *c = reinterpret_cast<vxsim::SimClass *>(cls);
    for (vxsim::SimDevice *d : c->devices)
        if (d->live && d->name == name)
            return err_ptr<vxk_device>(-VXK_EEXIST);
    im.devices.push_back(std::make_unique<vxsim::SimDevice>());
    vxsim::SimDevice *d = im.devices.back().get();
    d->name = name;
    d->cls = c;
    c->devices.push_back(d);
    return reinterpret_cast<vxk_device *>(d);
}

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
    d->live = false;
    // Removing the device's directory waits for handlers still inside its files.
    for (auto &node : files)
        while (node->active > 0 && kernel().in_process())
            vxk_msleep(1);
}

int vxk_device_create_file(struct vxk_device *dev, struct vxk_attribute *attr) {
    if (dev == nullptr)
        return 0; // as the kernel: nothing to add a file to
    vxsim::SimDevice *d = as_device(dev);
    if (vxk_is_err(dev) || !d->live) {
        kernel().violation("device_create_file on an invalid device");
        return -VXK_EINVAL;
    }
    if ((attr->mode & 0222) && attr->store == nullptr)
        kernel().violation(std::string("attribute ") + attr->name +
                           ": write permission without store");
    if ((attr->mode & 0444) && attr->show == nullptr)
        kernel().violation(std::string("attribute ") + attr->name +
                           ": read permission without show");
    std::string rel = d->name + "/" + attr->name;
    if (kernel().faults.device_file.count(rel))
        return -VXK_ENOMEM;
    for (auto &node : d->files)
        if (std::strcmp(node->attr->name, attr->name) == 0)
            return -VXK_EEXIST;
    auto node = std::make_shared<vxsim::SimNode>();
    node->path = "class/" + d->cls->name + "/" + rel;
    node->device = d;
    node->attr = attr;
    d->files.push_back(node);
    impl().nodes.push_back(node);
    return 0;
}

// As kernfs_remove: the file disappears at once for new accesses, then removal waits for
// the handlers still running inside it (a blink train, a flashing run) to return.
void vxk_device_remove_file(struct vxk_device *dev, struct vxk_attribute *attr) {
    if (vxk_is_err_or_null(dev))
        return;
    vxsim::SimDevice *d = as_device(dev);
    for (auto it = d->files.begin(); it != d->files.end(); ++it) {
        if ((*it)->attr == attr) {
            std::shared_ptr<vxsim::SimNode> node = *it;
            node->removed = true;
            d->files.erase(it);
            while (node->active > 0 && kernel().in_process())
                vxk_msleep(1);
            return;
        }
    }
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
