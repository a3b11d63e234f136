#include "core/crash/CrashAudioContext.hpp"

#include "core/crash/TLVCrashContext.hpp"

#include <utility>

namespace tolvane {

namespace {

constexpr std::uint64_t bits(std::uint64_t value, int shift, std::uint64_t mask) {
    return (value >> shift) & mask;
}

}  // namespace

std::uint64_t CrashAudioContext::Record::packed() const {
    return static_cast<std::uint64_t>(kind) | static_cast<std::uint64_t>(operation) << 3 |
           static_cast<std::uint64_t>(phase) << 5 | static_cast<std::uint64_t>(transport) << 10 |
           static_cast<std::uint64_t>(outcome) << 14 | static_cast<std::uint64_t>(reason) << 17 |
           static_cast<std::uint64_t>(registeredConsumers) << 20 | static_cast<std::uint64_t>(attempt) << 32;
}

std::optional<CrashAudioContext::Record> CrashAudioContext::Record::fromPacked(std::uint64_t packed) {
    if (bits(packed, 22, 0x3FF) != 0 || bits(packed, 16, 1) != 0) {
        return std::nullopt;
    }
    const auto kind = bits(packed, 0, 0x7);
    const auto phase = bits(packed, 5, 0x1F);
    const auto transport = bits(packed, 10, 0xF);
    const auto consumers = bits(packed, 20, 0x3);
    const auto attempt = bits(packed, 32, 0xFFFFFFFF);
    if (kind < 1 || kind > 6 || phase >= phaseCount || transport >= transportCount) {
        return std::nullopt;
    }
    const bool isWorkflowChange = kind == static_cast<std::uint64_t>(Kind::workflowChange);
    if (isWorkflowChange ? attempt != 0 : (attempt == 0 || consumers != 0)) {
        return std::nullopt;
    }
    Record record;
    record.kind = static_cast<Kind>(kind);
    record.operation = static_cast<Operation>(bits(packed, 3, 0x3));
    record.phase = static_cast<Phase>(phase);
    record.transport = static_cast<Transport>(transport);
    record.outcome = static_cast<Outcome>(bits(packed, 14, 0x3));
    record.reason = static_cast<Reason>(bits(packed, 17, 0x7));
    record.registeredConsumers = static_cast<std::uint8_t>(consumers);
    record.attempt = static_cast<std::uint32_t>(attempt);
    return record;
}

CrashAudioContext::Transport CrashAudioContext::transportFromLabel(std::string_view label) {
    static constexpr std::pair<std::string_view, Transport> table[] = {
        {"none", Transport::none},
        {"built-in", Transport::builtIn},
        {"bluetooth", Transport::bluetooth},
        {"bluetooth-le", Transport::bluetoothLE},
        {"usb", Transport::usb},
        {"aggregate", Transport::aggregate},
        {"virtual", Transport::virtual_},
        {"aggregate-built-in", Transport::aggregateBuiltIn},
        {"aggregate-bluetooth", Transport::aggregateBluetooth},
        {"aggregate-bluetooth-le", Transport::aggregateBluetoothLE},
        {"aggregate-usb", Transport::aggregateUSB},
        {"aggregate-aggregate", Transport::aggregateAggregate},
        {"aggregate-virtual", Transport::aggregateVirtual},
        {"aggregate-unknown", Transport::aggregateUnknown},
    };
    for (const auto& [text, transport] : table) {
        if (text == label) {
            return transport;
        }
    }
    return Transport::unknown;
}

CrashAudioContext::Reason CrashAudioContext::reasonFromTrigger(std::string_view trigger) {
    static constexpr std::pair<std::string_view, Reason> table[] = {
        {"configuration_change", Reason::configurationChange},
        {"callback_stall", Reason::callbackStall},
        {"invalid_buffers", Reason::invalidBuffers},
        {"backoff", Reason::backoff},
        {"route_change", Reason::routeChange},
    };
    for (const auto& [text, reason] : table) {
        if (text == trigger) {
            return reason;
        }
    }
    return Reason::none;
}

void CrashAudioContext::setRegisteredConsumers(std::uint8_t mask) {
    const std::uint32_t consumers = mask & 3U;
    TLVSetCrashRegisteredConsumers(consumers);
    TLVRecordCrashBreadcrumb(static_cast<std::uint64_t>(consumers) << 20 |
                             static_cast<std::uint64_t>(Kind::workflowChange));
}

}  // namespace tolvane
