// The documentation of the attribute files (docs/ABI/testing/sysfs-class-vornalux, in the
// kernel's ABI format) against the files the driver creates: for every model, exactly the
// documented files, each with the access its entry states.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "tests/host/support/driver_fixture.h"

namespace {

constexpr const char *kDocPath = "/docs/ABI/testing/sysfs-class-vornalux";
constexpr const char *kClassPrefix = "/sys/class/vornalux/";

struct DocEntry {
    std::string access; // RW, RO, WO
    std::string models; // "all", or items "N", "from N", "above N"
};

bool hasModel(const std::string &models, int model) {
    if (models == "all")
        return true;
    std::stringstream items(models);
    std::string item;
    while (std::getline(items, item, ',')) {
        item = std::regex_replace(item, std::regex("^ +| +$"), "");
        std::smatch m;
        if (std::regex_match(item, m, std::regex("from ([0-9]+)")) && model >= std::stoi(m[1]))
            return true;
        if (std::regex_match(item, m, std::regex("above ([0-9]+)")) && model > std::stoi(m[1]))
            return true;
        if (std::regex_match(item, std::regex("[0-9]+")) && model == std::stoi(item))
            return true;
    }
    return false;
}

// "device/file" -> its entry. Every entry has the five fields, in the kernel's order.
std::map<std::string, DocEntry> readDoc() {
    const char *source = std::getenv("VORNALUX_SOURCE_DIR");
    std::ifstream in(std::string(source ? source : ".") + kDocPath);
    EXPECT_TRUE(in.good()) << "the ABI documentation is missing";
    std::map<std::string, DocEntry> entries;
    std::string line, what;
    std::vector<std::string> fields;
    const std::regex field("^(What|Date|KernelVersion|Contact|Description):(.*)$");
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, field)) {
            if (m[1] == "What") {
                what = std::regex_replace(std::string(m[2]), std::regex("^\\s+"), "");
                EXPECT_EQ(what.rfind(kClassPrefix, 0), 0u) << what;
                what = what.substr(std::string(kClassPrefix).size());
                EXPECT_EQ(entries.count(what), 0u) << what << " documented twice";
                entries[what] = {};
                fields.clear();
            }
            fields.push_back(m[1]);
            if (m[1] == "Description") {
                EXPECT_EQ(fields, (std::vector<std::string>{"What", "Date", "KernelVersion",
                                                            "Contact", "Description"}))
                    << what;
            }
        } else if (std::regex_search(line, m, std::regex("^\\t\\t\\((RW|RO|WO)\\) "))) {
            entries[what].access = m[1];
        } else if (std::regex_match(line, m, std::regex("^\\t\\tModels: (.*)\\.$"))) {
            entries[what].models = m[1];
        }
    }
    return entries;
}

std::string accessOf(int mode) {
    switch (mode) {
    case 0660:
        return "RW";
    case 0440:
        return "RO";
    case 0220:
        return "WO";
    }
    return "mode " + std::to_string(mode);
}

class AbiDoc : public vxtest::DriverTest, public ::testing::WithParamInterface<int> {};

TEST_P(AbiDoc, ListsExactlyTheFilesOfTheModelWithTheirAccess) {
    const int model = GetParam();
    config.board_model = model <= 9 ? model : 1; // an unknown model runs on the standard plan
    config.with_mcu = false;
    ASSERT_EQ(load({"model_num=" + std::to_string(model)}), 0);
    std::map<std::string, std::string> created; // "device/file" -> access
    for (const std::string &dev : kernel().device_names("vornalux"))
        for (const std::string &file : kernel().file_names("vornalux", dev))
            created[dev + "/" + file] =
                accessOf(kernel().file_mode("class/vornalux/" + dev + "/" + file));
    std::map<std::string, std::string> documented;
    for (const auto &[path, entry] : readDoc()) {
        EXPECT_FALSE(entry.access.empty()) << path << ": no (RW), (RO) or (WO)";
        EXPECT_FALSE(entry.models.empty()) << path << ": no Models line";
        if (hasModel(entry.models, model))
            documented[path] = entry.access;
    }
    EXPECT_EQ(documented, created);
}

INSTANTIATE_TEST_SUITE_P(EveryModel, AbiDoc, ::testing::Range(1, 11));

} // namespace
