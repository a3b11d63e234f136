#pragma once
// Named system values, read by the names the Whisper package asks for:
// "hw.model" is the machine's product name from the firmware tables, the
// "machdep.cpu.*" names come from the processor description. A name this
// table does not know, or a value that cannot be read, gives empty text.
//
//   "hw.model"                 the DMI product name
//   "machdep.cpu.brand_string" the first "model name" of /proc/cpuinfo
//   "machdep.cpu.vendor"       the first "vendor_id"
//   "machdep.cpu.family"       the first "cpu family"
//   "machdep.cpu.core_count"   the first "cpu cores"
//   "machdep.cpu.thread_count" the number of "processor" entries

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvexcore::ProcessInfo {

// Where the values come from; each reader answers none when it cannot read.
struct SystemValueSource {
    std::function<std::optional<std::string>()> productName;
    std::function<std::optional<std::string>()> cpuInfo;
};

// The readers of this machine.
[[nodiscard]] SystemValueSource systemValueSource();

// The named value from `source`, cut at its first NUL byte, ill-formed UTF-8
// replaced by U+FFFD; empty for an unknown name or an unreadable value.
[[nodiscard]] std::string stringFromSysctl(std::string_view name, const SystemValueSource& source);
// The same from this machine.
[[nodiscard]] std::string stringFromSysctl(std::string_view name);

// Values of this machine, each read on first use and kept for the process.
[[nodiscard]] const std::string& hwModel();
[[nodiscard]] const std::string& processor();
[[nodiscard]] const std::string& cores();
[[nodiscard]] const std::string& threads();
[[nodiscard]] const std::string& vendor();
[[nodiscard]] const std::string& family();

}  // namespace quorvexcore::ProcessInfo
