// Text for scripts: values as shell words for key=value lines, and JSON strings.
#pragma once

#include <string>
#include <string_view>

#include "tools/common/json_string.h"

namespace vxctl {

// The value as one word for a POSIX shell: unchanged when it holds only characters no shell
// treats specially, otherwise in single quotes (a quote inside written as '\'').
std::string shell_word(std::string_view value);
// "key=value" with the value as a shell word, so that `eval` sets exactly the value.
std::string key_value(std::string_view key, std::string_view value);

using vxtool::json_string;

} // namespace vxctl
