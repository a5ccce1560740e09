// The input core, as the simulated kernel models it (key events passed on when they change,
// the bell, the class files), and the boundary's registration of the button's key and the
// buzzer's bell.
#include "sim/kernel/boundary.h"
#include "sim/kernel/frameworks_impl.h"

using vxsim::boundary::frameworks;
using vxsim::boundary::kernel;
using vxsim::boundary::registration_fails;

namespace vxsim {

using namespace framework_models;

int Frameworks::register_input(vxk_input *input) {
    if (input->name == nullptr || (input->bell && input->bell_set == nullptr))
        return -VXK_EINVAL;
    auto in = std::make_unique<Input>();
    in->record = input;
    in->sysfs_name = "input" + std::to_string(next_input_++);
    inputs_.push_back(std::move(in));
    return 0;
}

void Frameworks::unregister_input(vxk_input *input) {
    for (auto it = inputs_.begin(); it != inputs_.end(); ++it) {
        if ((*it)->record == input) {
            inputs_.erase(it);
            return;
        }
    }
    kernel().violation("input_unregister of a device that is not registered");
}

// The input core passes a key event on only when the key's state changes.
void Frameworks::report_key(vxk_input *input, int pressed) {
    for (auto &in : inputs_) {
        if (in->record != input)
            continue;
        int state = pressed ? 1 : 0;
        if (input->key_code == 0 || in->key_state == state)
            return;
        in->key_state = state;
        in->events.push_back({kernel().now(), kEvKey, input->key_code, state});
        in->events.push_back({kernel().now(), kEvSyn, 0, 0});
        if (kernel().on_notify)
            kernel().on_notify("class/input/" + in->sysfs_name + "/events");
        return;
    }
    kernel().violation("input_report_key on a device that is not registered");
}

std::vector<std::string> Frameworks::input_names() const {
    std::vector<std::string> names;
    for (const auto &in : inputs_)
        names.push_back(in->record->name);
    return names;
}

Frameworks::Input *Frameworks::find_input(const std::string &name) const {
    for (const auto &in : inputs_)
        if (name == in->record->name || name == in->sysfs_name)
            return in.get();
    return nullptr;
}

const std::vector<InputEvent> &Frameworks::input_events(const std::string &name) const {
    static const std::vector<InputEvent> none;
    Input *in = find_input(name);
    return in ? in->events : none;
}

// An event written to the device goes to its event handler under the core's event lock.
int Frameworks::input_bell(const std::string &name, int on) {
    Input *in = find_input(name);
    if (in == nullptr || !in->record->bell)
        return -VXK_EINVAL;
    vxk_input *record = in->record;
    kernel().schedule_in(0, [record, on] { record->bell_set(record, on); });
    kernel().run_for(0);
    return 0;
}

namespace {
std::string event_line(const InputEvent &e) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%lld.%06lld", static_cast<long long>(e.time / kSecond),
                  static_cast<long long>((e.time % kSecond) / kMicrosecond));
    std::string type = e.type == kEvKey ? "EV_KEY" : e.type == kEvSnd ? "EV_SND" : "EV_SYN";
    return std::string(stamp) + " " + type + " " + std::to_string(e.code) + " " +
           std::to_string(e.value) + "\n";
}
} // namespace

std::map<std::string, Frameworks::ClassFile> Frameworks::input_files(Input *in) const {
    std::map<std::string, ClassFile> files;
    files["name"] = {0444, [in] { return text(std::string(in->record->name) + "\n"); }, nullptr};
    files["events"] = {0444,
                       [in] {
                           std::string out;
                           for (const InputEvent &e : in->events)
                               out += event_line(e);
                           return text(out);
                       },
                       nullptr};
    return files;
}

} // namespace vxsim

extern "C" {

int vxk_input_register(struct vxk_input *input, struct vxk_device *) {
    if (!kernel().require_process("input_register"))
        return -VXK_EINVAL;
    return registration_fails("input") ? -VXK_ENOMEM : frameworks().register_input(input);
}

void vxk_input_unregister(struct vxk_input *input) {
    frameworks().unregister_input(input);
}

void vxk_input_report_key(struct vxk_input *input, int pressed) {
    frameworks().report_key(input, pressed);
}

} // extern "C"
