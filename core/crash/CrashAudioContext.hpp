#pragma once
// The audio context recorded for crash reports: one audio-engine lifecycle
// event (a breadcrumb) packed into 64 bits, and the registered capture
// consumers. The storage lives in the flat crash-context functions
// (TLVCrashContext); this type packs, unpacks and records.

#include "base/EnumTable.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvane {

struct CrashAudioContext {
    enum class Kind : std::uint8_t { phase = 1, attempt = 2, finish = 3, teardown = 4, recovery = 5, workflowChange = 6 };
    friend constexpr auto enumTable(Kind) {
        using enum Kind;
        return enumCaseNames<Kind>({
            {phase, "phase"},
            {attempt, "attempt"},
            {finish, "finish"},
            {teardown, "teardown"},
            {recovery, "recovery"},
            {workflowChange, "workflowChange"},
        });
    }

    enum class Operation : std::uint8_t { start = 0, prepare = 1, recovery = 2, stop = 3 };
    friend constexpr auto enumTable(Operation) {
        using enum Operation;
        return enumCaseNames<Operation>({
            {start, "start"},
            {prepare, "prepare"},
            {recovery, "recovery"},
            {stop, "stop"},
        });
    }

    enum class Phase : std::uint8_t {
        none = 0,
        queueWait = 1,
        routeResolution = 2,
        setDevice = 3,
        inputNode = 4,
        voiceProcessing = 5,
        ducking = 6,
        inputFormat = 7,
        installTap = 8,
        prepareEngine = 9,
        startEngine = 10,
        firstBuffer = 11,
        validateRoute = 12,
        teardown = 13,
        ready = 14,
        removeTap = 15,
        stopEngine = 16,
        disableVoiceProcessing = 17,
        replaceEngine = 18,
    };
    static constexpr std::uint8_t phaseCount = 19;

    enum class Transport : std::uint8_t {
        unknown = 0,
        none = 1,
        builtIn = 2,
        bluetooth = 3,
        bluetoothLE = 4,
        usb = 5,
        aggregate = 6,
        virtual_ = 7,
        aggregateBuiltIn = 8,
        aggregateBluetooth = 9,
        aggregateBluetoothLE = 10,
        aggregateUSB = 11,
        aggregateAggregate = 12,
        aggregateVirtual = 13,
        aggregateUnknown = 14,
    };
    static constexpr std::uint8_t transportCount = 15;

    enum class Outcome : std::uint8_t { pending = 0, success = 1, failure = 2, cancelled = 3 };

    enum class Reason : std::uint8_t {
        none = 0,
        configurationChange = 1,
        callbackStall = 2,
        invalidBuffers = 3,
        failedAttempt = 4,
        explicitStop = 5,
        backoff = 6,
        routeChange = 7,
    };

    // Consumer bits of `registeredConsumers`.
    static constexpr std::uint8_t dictationConsumer = 1;
    static constexpr std::uint8_t meetingConsumer = 2;

    struct Record {
        Kind kind = Kind::phase;
        Operation operation = Operation::start;
        Phase phase = Phase::none;
        Transport transport = Transport::unknown;
        Outcome outcome = Outcome::pending;
        Reason reason = Reason::none;
        std::uint8_t registeredConsumers = 0;
        std::uint32_t attempt = 0;

        // Bits 0-2 kind, 3-4 operation, 5-9 phase, 10-13 transport,
        // 14-15 outcome, 17-19 reason, 20-21 consumers, 32-63 attempt.
        [[nodiscard]] std::uint64_t packed() const;
        // No record when the value breaks a packing rule: reserved bits set,
        // an unknown kind, phase or transport, a workflow change with an
        // attempt, or another kind without one or with consumer bits.
        [[nodiscard]] static std::optional<Record> fromPacked(std::uint64_t packed);

        bool operator==(const Record&) const = default;
    };

    // The microphone capture subsystem's transport label; other texts are `unknown`.
    [[nodiscard]] static Transport transportFromLabel(std::string_view label);
    // The capture subsystem's restart trigger; other texts are `none`.
    [[nodiscard]] static Reason reasonFromTrigger(std::string_view trigger);

    // Stores the two low bits of `mask` as the registered consumers and
    // records a workflow-change breadcrumb carrying them.
    static void setRegisteredConsumers(std::uint8_t mask);
};

}  // namespace tolvane
