#pragma once
// The store of enrolled voices: profiles, each profile's capped samples and
// the links from transcript speakers to profiles, over the shared database
// queue. Every operation is one read or one write transaction that holds all
// of its tests and writes, so nothing of a failed operation remains.
//
// Rules owned here: display names are trimmed and their normalised form is
// unique; a sample comes from its profile's embedding model (its aggregation
// profile may differ); a profile's model cannot change while it has samples;
// a profile holds at most a caller-given number of samples and a full one
// gives up only its oldest sample of a caller-chosen origin; a profile takes
// one sample per source transcription; automatic suggestions never overwrite
// the user's decisions on links.

#include "core/speakers/SpeakerProfileRecords.hpp"

#include "base/Error.hpp"
#include "base/UUID.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

class DatabaseQueue;

// The outcome of a capped sample insertion. Rejections store nothing.
struct SpeakerExemplarInsertion {
    enum class Kind { insertedEvicting, inserted, rejectedProfileFull, rejectedAlreadySampled };

    Kind kind = Kind::inserted;
    // The deleted sample of `insertedEvicting`.
    std::optional<UUID> evicted;

    bool operator==(const SpeakerExemplarInsertion&) const = default;
};

// The store's own failures. No user-facing text: the service turns the cases
// into outcomes; `description()` names case and payload for logs.
class SpeakerProfileStoreError final : public Error {
public:
    enum class Case {
        incompatibleEmbeddingModel,
        embeddingModelChangeWithExemplars,
        terminalDecisionAlreadyRecorded,
        nameAlreadyTaken,
        emptyDisplayName,
        invalidSuggestionScope,
    };

    [[nodiscard]] static SpeakerProfileStoreError incompatibleEmbeddingModel(std::string profile, std::string exemplar);
    [[nodiscard]] static SpeakerProfileStoreError embeddingModelChangeWithExemplars(const UUID& profileId);
    [[nodiscard]] static SpeakerProfileStoreError terminalDecisionAlreadyRecorded(SpeakerProfileLink::Status status);
    [[nodiscard]] static SpeakerProfileStoreError nameAlreadyTaken(std::string normalizedName);
    [[nodiscard]] static SpeakerProfileStoreError emptyDisplayName();
    [[nodiscard]] static SpeakerProfileStoreError invalidSuggestionScope();

    [[nodiscard]] Case errorCase() const { return case_; }
    // incompatibleEmbeddingModel: the profile's and the sample's model ids;
    // nameAlreadyTaken: the normalised name in `first`.
    [[nodiscard]] const std::string& first() const { return first_; }
    [[nodiscard]] const std::string& second() const { return second_; }
    [[nodiscard]] const std::optional<UUID>& profileId() const { return profileId_; }
    [[nodiscard]] const std::optional<SpeakerProfileLink::Status>& status() const { return status_; }

    [[nodiscard]] std::string description() const override;
    [[nodiscard]] std::string typeName() const override { return "SpeakerProfileStoreError"; }
    [[nodiscard]] std::string caseName() const override;
    [[nodiscard]] bool isEqual(const Error& other) const override;

private:
    explicit SpeakerProfileStoreError(Case errorCase) : case_(errorCase) {}

    Case case_;
    std::string first_;
    std::string second_;
    std::optional<UUID> profileId_;
    std::optional<SpeakerProfileLink::Status> status_;
};

class SpeakerProfileRepositoryProtocol {
public:
    using Origin = SpeakerProfileExemplar::Origin;

    virtual ~SpeakerProfileRepositoryProtocol() = default;

    // Every profile, by display name in the user's locale ignoring case.
    [[nodiscard]] virtual std::vector<SpeakerProfile> profiles() = 0;
    [[nodiscard]] virtual std::optional<SpeakerProfile> profile(const UUID& id) = 0;
    // By normalised name; a blank name finds nothing.
    [[nodiscard]] virtual std::optional<SpeakerProfile> profileNamed(const std::string& name) = 0;
    virtual void insert(const SpeakerProfile& profile) = 0;
    // The profile and its first sample; a rejected sample leaves no profile.
    [[nodiscard]] virtual SpeakerExemplarInsertion insert(const SpeakerProfile& profile,
                                                          const SpeakerProfileExemplar& firstExemplar,
                                                          std::int64_t maxPerProfile, Origin evicting) = 0;
    virtual void save(const SpeakerProfile& profile) = 0;
    // Applies `update` to the stored profile inside the transaction (it must
    // not use the database); none when the id is not stored.
    [[nodiscard]] virtual std::optional<SpeakerProfile> updateProfile(
        const UUID& id, const std::function<void(SpeakerProfile&)>& update) = 0;
    // Oldest first.
    [[nodiscard]] virtual std::vector<SpeakerProfileExemplar> exemplars(const UUID& profileId) = 0;
    [[nodiscard]] virtual std::map<UUID, std::vector<SpeakerProfileExemplar>> exemplarsByProfile() = 0;
    virtual void insert(const SpeakerProfileExemplar& exemplar) = 0;
    [[nodiscard]] virtual SpeakerExemplarInsertion insertExemplar(const SpeakerProfileExemplar& exemplar,
                                                                  std::int64_t maxPerProfile, Origin evicting) = 0;
    virtual bool deleteExemplar(const UUID& id) = 0;
    virtual bool deleteExemplar(const UUID& id, const UUID& profileId, bool keepingAtLeastOne) = 0;
    [[nodiscard]] virtual std::vector<SpeakerProfileLink> links(const UUID& transcriptionId,
                                                                const std::string& fingerprint) = 0;
    virtual void save(const SpeakerProfileLink& link) = 0;
    virtual void replaceUserDecision(const SpeakerProfileLink& link) = 0;
    // The speaker that already holds the profile confirmed in the version, or
    // none once the link is written.
    virtual std::optional<std::string> claimProfile(const SpeakerProfileLink& link, bool replacingUserDecision) = 0;
    virtual std::vector<SpeakerProfileLink> replaceSuggestions(const UUID& transcriptionId,
                                                               const std::string& fingerprint,
                                                               const std::vector<SpeakerProfileLink>& links) = 0;
    [[nodiscard]] virtual std::int64_t confirmedLinkCount(const UUID& profileId) = 0;
    virtual bool deleteProfile(const UUID& id) = 0;
    // Also empties the embedding candidates and the match journal.
    virtual void deleteAllProfiles() = 0;
};

class SpeakerProfileRepository final : public SpeakerProfileRepositoryProtocol {
public:
    explicit SpeakerProfileRepository(std::shared_ptr<DatabaseQueue> dbQueue) : dbQueue_(std::move(dbQueue)) {}

    [[nodiscard]] std::vector<SpeakerProfile> profiles() override;
    [[nodiscard]] std::optional<SpeakerProfile> profile(const UUID& id) override;
    [[nodiscard]] std::optional<SpeakerProfile> profileNamed(const std::string& name) override;
    void insert(const SpeakerProfile& profile) override;
    [[nodiscard]] SpeakerExemplarInsertion insert(const SpeakerProfile& profile,
                                                  const SpeakerProfileExemplar& firstExemplar,
                                                  std::int64_t maxPerProfile, Origin evicting) override;
    void save(const SpeakerProfile& profile) override;
    [[nodiscard]] std::optional<SpeakerProfile> updateProfile(
        const UUID& id, const std::function<void(SpeakerProfile&)>& update) override;
    [[nodiscard]] std::vector<SpeakerProfileExemplar> exemplars(const UUID& profileId) override;
    [[nodiscard]] std::map<UUID, std::vector<SpeakerProfileExemplar>> exemplarsByProfile() override;
    void insert(const SpeakerProfileExemplar& exemplar) override;
    [[nodiscard]] SpeakerExemplarInsertion insertExemplar(const SpeakerProfileExemplar& exemplar,
                                                          std::int64_t maxPerProfile, Origin evicting) override;
    bool deleteExemplar(const UUID& id) override;
    bool deleteExemplar(const UUID& id, const UUID& profileId, bool keepingAtLeastOne) override;
    [[nodiscard]] std::vector<SpeakerProfileLink> links(const UUID& transcriptionId,
                                                        const std::string& fingerprint) override;
    void save(const SpeakerProfileLink& link) override;
    void replaceUserDecision(const SpeakerProfileLink& link) override;
    std::optional<std::string> claimProfile(const SpeakerProfileLink& link, bool replacingUserDecision) override;
    std::vector<SpeakerProfileLink> replaceSuggestions(const UUID& transcriptionId, const std::string& fingerprint,
                                                       const std::vector<SpeakerProfileLink>& links) override;
    [[nodiscard]] std::int64_t confirmedLinkCount(const UUID& profileId) override;
    bool deleteProfile(const UUID& id) override;
    void deleteAllProfiles() override;

private:
    std::shared_ptr<DatabaseQueue> dbQueue_;
};

}  // namespace tolvane
