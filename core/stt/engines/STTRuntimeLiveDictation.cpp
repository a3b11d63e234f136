// Live dictation on an engine that streams by itself: choosing and starting
// the engine, passing samples, finishing, cancelling, and waiting for the
// end of a session. The session's engine counts as running from its start
// until the session is finished or cancelled.

#include "core/stt/engines/STTRuntime.hpp"

#include "base/OneShot.hpp"

namespace tolvane {

namespace {

void resumeAll(std::vector<std::function<void()>>& waiters) {
    for (auto& resume : waiters) resume();
    waiters.clear();
}

}  // namespace

void STTRuntime::setLiveDictationSessionLocked(std::optional<LiveDictationSessionState> state,
                                               std::vector<std::function<void()>>& toResume) {
    liveDictationSession_ = state;
    if (!state) {
        // Taken in the order they came; resumed by the caller once the lock is released.
        toResume.insert(toResume.end(), std::make_move_iterator(liveDictationSessionWaiters_.begin()),
                        std::make_move_iterator(liveDictationSessionWaiters_.end()));
        liveDictationSessionWaiters_.clear();
    }
}

void STTRuntime::addLiveDictationSessionWaiterLocked(std::function<void()> resume) {
    liveDictationSessionWaiters_.push_back(std::move(resume));
}

void STTRuntime::waitForLiveDictationSessionToEnd() {
    while (true) {
        OneShot<void> ended;
        {
            std::lock_guard lock(mutex_);
            if (!liveDictationSession_) return;
            addLiveDictationSessionWaiterLocked([ended] { ended.resume(); });
        }
        ended.wait();
    }
}

void STTRuntime::beginLiveDictationTranscription(const UUID& sessionID, const STTPartialCallback& onPartial,
                                                 std::stop_token stop) {
    using LiveError = STTLiveDictationTranscriptionError;
    std::shared_ptr<NativeLiveDictating> engine;
    std::optional<std::string> language;
    SpeechEnginePreference effective;
    {
        std::lock_guard lock(mutex_);
        if (liveDictationSession_) throw STTError(STTError::Kind::engineBusy);
        effective = effectiveSpeechEnginePreferenceLocked();
        const SpeechEngineCapabilities row = capabilitiesLocked(effective);
        if (!row.supportsNativeLiveDictation) throw LiveError::unsupportedEngine(row.key.engine());
        if (familyOf(effective)) {
            const auto recognizer = recognizerLocked(effective);
            // Asked under the lock: it only hands out what is made already.
            if (recognizer) engine = recognizer->liveDictation();
            language = selectableDefaultLanguageLocked(effective);
        } else {
            switch (effective) {
                case SpeechEnginePreference::parakeet:
                case SpeechEnginePreference::whisper:
                case SpeechEnginePreference::cohere: throw LiveError::unsupportedEngine(effective);
                case SpeechEnginePreference::nemotron:
                    if (nemotronModelVariant_ == NemotronModelVariant::english1120) {
                        engine = nemotronEnglishEngine_;
                    } else {
                        engine = nemotronEngine_;
                        language = defaultLanguageLocked(SpeechEnginePreference::nemotron);
                    }
                    break;
            }
        }
        // A live session never creates its engine.
        if (!engine) throw LiveError::modelNotReady();
    }
    if (!engine->isReady()) throw LiveError::modelNotReady();
    {
        std::lock_guard lock(mutex_);
        speechEngineActivity_.begin(effective);
    }
    try {
        engine->beginLiveDictation(language, onPartial, stop);
    } catch (...) {
        std::lock_guard lock(mutex_);
        speechEngineActivity_.end(effective);
        throw;
    }
    std::vector<std::function<void()>> toResume;
    {
        std::lock_guard lock(mutex_);
        liveDictationEngine_ = engine;
        liveDictationSpeechEngine_ = effective;
        setLiveDictationSessionLocked(LiveDictationSessionState{LiveDictationPhase::active, sessionID}, toResume);
    }
}

void STTRuntime::appendLiveDictationSamples(std::span<const float> samples, const UUID& sessionID,
                                            std::stop_token stop) {
    std::shared_ptr<NativeLiveDictating> engine;
    {
        std::lock_guard lock(mutex_);
        if (liveDictationSession_ != LiveDictationSessionState{LiveDictationPhase::active, sessionID} ||
            !liveDictationEngine_) {
            throw STTLiveDictationTranscriptionError::sessionNotActive();
        }
        engine = liveDictationEngine_;
    }
    engine->processLiveDictationSamples(samples, stop);
}

STTResult STTRuntime::finishLiveDictationTranscription(const UUID& sessionID, std::stop_token stop) {
    std::shared_ptr<NativeLiveDictating> engine;
    SpeechEnginePreference speechEngine;
    std::vector<std::function<void()>> toResume;
    {
        std::lock_guard lock(mutex_);
        if (liveDictationSession_ != LiveDictationSessionState{LiveDictationPhase::active, sessionID} ||
            !liveDictationEngine_ || !liveDictationSpeechEngine_) {
            throw STTLiveDictationTranscriptionError::sessionNotActive();
        }
        engine = liveDictationEngine_;
        speechEngine = *liveDictationSpeechEngine_;
        setLiveDictationSessionLocked(LiveDictationSessionState{LiveDictationPhase::finishing, sessionID}, toResume);
    }
    // The session closes whether the engine's finish returns or throws.
    const auto close = [&] {
        {
            std::lock_guard lock(mutex_);
            if (liveDictationSession_ == LiveDictationSessionState{LiveDictationPhase::finishing, sessionID}) {
                setLiveDictationSessionLocked(std::nullopt, toResume);
            }
            liveDictationEngine_.reset();
            liveDictationSpeechEngine_.reset();
            speechEngineActivity_.end(speechEngine);
        }
        resumeAll(toResume);
    };
    try {
        STTResult result = engine->finishLiveDictation(stop);
        close();
        return result;
    } catch (...) {
        close();
        throw;
    }
}

void STTRuntime::cancelLiveDictationTranscription(const UUID& sessionID) {
    std::shared_ptr<NativeLiveDictating> engine;
    SpeechEnginePreference speechEngine;
    std::vector<std::function<void()>> toResume;
    {
        std::lock_guard lock(mutex_);
        if (liveDictationSession_ != LiveDictationSessionState{LiveDictationPhase::active, sessionID} ||
            !liveDictationSpeechEngine_) {
            return;
        }
        speechEngine = *liveDictationSpeechEngine_;
        engine = liveDictationEngine_;
        setLiveDictationSessionLocked(LiveDictationSessionState{LiveDictationPhase::cancelling, sessionID}, toResume);
    }
    if (engine) engine->cancelLiveDictation();
    {
        std::lock_guard lock(mutex_);
        liveDictationEngine_.reset();
        liveDictationSpeechEngine_.reset();
        if (liveDictationSession_ == LiveDictationSessionState{LiveDictationPhase::cancelling, sessionID}) {
            setLiveDictationSessionLocked(std::nullopt, toResume);
        }
        speechEngineActivity_.end(speechEngine);
    }
    resumeAll(toResume);
}

}  // namespace tolvane
