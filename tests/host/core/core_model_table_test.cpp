// Probe on every model: the devices, files with their modes and the line claims it makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "driver/core/driver.h"
#include "sim/kernel/kernel_impl.h"
#include "tests/host/support/driver_fixture.h"

namespace {

using Models = std::set<int>;
const Models kAll = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
const Models kBuzzerModels = {1, 2, 3, 5, 6, 8, 10};
const Models kRelayModels = {3, 8};
const Models kUpsModels = {2, 6};
const Models kLedModels = {4, 7, 9};
const Models kExpBusModels = {7, 9};
const Models kSdModels = {7};
const Models kFwModels = {5, 6, 7, 8, 9};
const Models kSecElModels = {5, 6, 7, 8, 9, 10};

struct FileRow {
    const char *device;
    const char *file;
    int mode;
    const Models *models;
};

// Every file the board can have, each device's in the order it gets them.
const std::vector<FileRow> kFileRows = {
    {"buzzer", "status", 0660, &kBuzzerModels},
    {"buzzer", "beep", 0220, &kBuzzerModels},
    {"watchdog", "enabled", 0660, &kAll},
    {"watchdog", "heartbeat", 0660, &kAll},
    {"watchdog", "expired", 0440, &kAll},
    {"watchdog", "enable_mode", 0660, &kAll},
    {"watchdog", "timeout", 0660, &kAll},
    {"watchdog", "down_delay", 0660, &kAll},
    {"watchdog", "sd_switch", 0660, &kSdModels},
    {"rs485", "mode", 0660, &kAll},
    {"rs485", "params", 0660, &kAll},
    {"power", "down_enabled", 0660, &kAll},
    {"power", "down_delay", 0660, &kAll},
    {"power", "down_enable_mode", 0660, &kAll},
    {"power", "off_time", 0660, &kAll},
    {"power", "up_delay", 0660, &kAll},
    {"power", "up_mode", 0660, &kUpsModels},
    {"power", "sd_switch", 0660, &kSdModels},
    {"ups", "battery", 0440, &kUpsModels},
    {"ups", "power_delay", 0660, &kUpsModels},
    {"relay", "status", 0660, &kRelayModels},
    {"led", "status", 0660, &kLedModels},
    {"led", "blink", 0220, &kLedModels},
    {"button", "status", 0440, &kLedModels},
    {"button", "status_deb", 0440, &kLedModels},
    {"button", "status_deb_ms", 0660, &kLedModels},
    {"button", "status_deb_cnt", 0440, &kLedModels},
    {"expbus", "enabled", 0660, &kExpBusModels},
    {"expbus", "aux", 0440, &kExpBusModels},
    {"sd", "sdx_enabled", 0660, &kSdModels},
    {"sd", "sd1_enabled", 0660, &kSdModels},
    {"sd", "sdx_routing", 0660, &kSdModels},
    {"sd", "sdx_default", 0660, &kSdModels},
    {"usb1", "disabled", 0660, &kExpBusModels},
    {"usb1", "ok", 0440, &kExpBusModels},
    {"usb2", "disabled", 0660, &kExpBusModels},
    {"usb2", "ok", 0440, &kExpBusModels},
    {"mcu", "config", 0220, &kAll},
    {"mcu", "fw_version", 0440, &kAll},
    {"mcu", "fw_install", 0220, &kFwModels},
    {"mcu", "fw_install_progress", 0440, &kFwModels},
    {"sec_elem", "serial_num", 0440, &kSecElModels},
};

std::vector<std::string> expectedDevices(int model) {
    switch (model) {
    case 1:
        return {"buzzer", "watchdog", "power", "rs485", "mcu"};
    case 2:
        return {"buzzer", "ups", "watchdog", "power", "rs485", "mcu"};
    case 3:
        return {"buzzer", "relay", "watchdog", "power", "rs485", "mcu"};
    case 4:
        return {"led", "button", "watchdog", "power", "rs485", "mcu"};
    case 6:
        return {"buzzer", "ups", "watchdog", "power", "rs485", "mcu", "sec_elem"};
    case 7:
        return {"led",      "button", "expbus", "usb1", "usb2",    "sd",
                "watchdog", "power",  "rs485",  "mcu",  "sec_elem"};
    case 8:
        return {"buzzer", "relay", "watchdog", "power", "rs485", "mcu", "sec_elem"};
    case 9:
        return {"led",      "button", "expbus", "usb1", "usb2",
                "watchdog", "power",  "rs485",  "mcu",  "sec_elem"};
    default: // 5 and numbers above 9
        return {"buzzer", "watchdog", "power", "rs485", "mcu", "sec_elem"};
    }
}

// Connection ids in the order they are claimed; the serial lines come up first.
std::vector<std::string> expectedClaims(int model) {
    std::vector<std::string> ids;
    switch (model) {
    case 4:
        ids = {"23", "24", "22", "27", "17", "18", "16", "25"};
        break;
    case 7:
    case 9:
        ids = {"37", "33", "39", "32", "17", "18", "16", "38", "6", "34", "30", "0", "31", "1"};
        break;
    default:
        ids = {"13", "19", "20", "6", "5", "12", "16"};
        if (kUpsModels.count(model) || kRelayModels.count(model))
            ids.push_back("26");
    }
    for (std::string &id : ids)
        id = "vornalux_gp" + id;
    return ids;
}

class ModelTable : public vxtest::DriverTest, public ::testing::WithParamInterface<int> {};

TEST_P(ModelTable, ProbeCreatesTheModelsDevicesFilesAndClaims) {
    const int model = GetParam();
    config.board_model = model;
    ASSERT_EQ(load({"model_num=" + std::to_string(model)}), 0);
    EXPECT_TRUE(logged("vornalux: ready"));
    EXPECT_EQ(kernel().class_names(), std::vector<std::string>{"vornalux"});
    EXPECT_EQ(kernel().device_names("vornalux"), expectedDevices(model));

    std::map<std::string, std::vector<std::string>> wantFiles;
    for (const FileRow &row : kFileRows) {
        std::string file = std::string(row.device) + "/" + row.file;
        bool wanted = row.models->count(model) > 0;
        EXPECT_EQ(kernel().file_mode(path(file)), wanted ? row.mode : -1) << file;
        if (wanted)
            wantFiles[row.device].push_back(row.file);
    }
    // Each device is announced once, as a function of the board's platform device, with
    // every file it has already there: a udev rule run for the announcement finds them.
    std::vector<std::string> announced;
    for (const vxsim::Uevent &event : kernel().uevents()) {
        const std::string device = event.devpath.substr(event.devpath.rfind('/') + 1);
        EXPECT_EQ(event.action, "add") << device;
        EXPECT_EQ(event.devpath, "devices/platform/vornalux/vornalux/" + device);
        EXPECT_EQ(event.files, wantFiles[device]) << device;
        announced.push_back(device);
    }
    EXPECT_EQ(announced, expectedDevices(model));

    std::vector<std::string> claimed;
    for (const auto &desc : kernel().impl().descs)
        for (const vxsim::BoardLine &l : board->lines())
            if (l.gpio == desc->gpio)
                claimed.push_back(l.con_id);
    EXPECT_EQ(claimed, expectedClaims(model));
    std::vector<std::string> want = expectedClaims(model);
    for (const vxsim::BoardLine &l : board->lines()) {
        bool expected = std::find(want.begin(), want.end(), l.con_id) != want.end();
        const vxsim::Line &line = kernel().line(l.gpio);
        EXPECT_EQ(line.requested, expected) << l.con_id;
        EXPECT_EQ(line.consumer, expected ? l.con_id : "") << l.con_id;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryModel, ModelTable, ::testing::Range(1, 11),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return "Model" + std::to_string(info.param);
                         });

class ModuleIdentity : public vxtest::DriverTest {};

TEST_F(ModuleIdentity, ModuleAndDriverCarryTheirNamesAndReadOnlyParameters) {
    EXPECT_STREQ(vornalux_module.name, "vornalux");
    EXPECT_STREQ(vornalux_module.description, "Vornalux driver module");
    // The version the tree states once (VERSION), read here the way the packages read it.
    std::ifstream version_file(std::string(std::getenv("VORNALUX_SOURCE_DIR")) + "/VERSION");
    std::string version;
    std::getline(version_file, version);
    ASSERT_FALSE(version.empty());
    EXPECT_EQ(vornalux_module.version, version);
    EXPECT_STREQ(vornalux_module.license, "GPL");
    const vxk_module_param *p = vornalux_module.params;
    ASSERT_STREQ(p[0].name, "model_num");
    EXPECT_EQ(p[0].mode, 0444);
    EXPECT_STREQ(p[0].description, "Vornalux model number");
    ASSERT_STREQ(p[1].name, "model_num_fallback");
    EXPECT_EQ(p[1].mode, 0444);
    EXPECT_STREQ(p[1].description, "Vornalux model number auto-detect fail fallback");
    EXPECT_EQ(p[2].name, nullptr);
    EXPECT_STREQ(vornalux::vornalux_driver.name, "vornalux");
    EXPECT_STREQ(vornalux::vornalux_driver.compatible[0], "zentrovia,vornalux");
    EXPECT_EQ(vornalux::vornalux_driver.compatible[1], nullptr);

    config.board_model = 3;
    ASSERT_EQ(load({"model_num=3"}), 0);
    EXPECT_EQ(init_result, 0);
    EXPECT_EQ(kernel().module_params(),
              (std::map<std::string, int>{{"model_num", 3}, {"model_num_fallback", -1}}));
}

} // namespace
