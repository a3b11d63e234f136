#pragma once
// Fills the derived title and snippet of completed transcriptions saved before
// those fields existed, in batches of `batchSize` rows, one write transaction
// per batch, so a library of any size is filled without one long transaction.
//
// A row qualifies while its `derivedTitle` is NULL and its status is
// "completed"; afterwards both fields are non-NULL (possibly empty), so it
// never qualifies again. Only the two derived columns are written, and only
// while `derivedTitle` is still NULL: the rest of the row, and a value another
// writer set meanwhile, are never overwritten. The source text is read from
// the two transcript columns alone, so a row that would not decode as a whole
// record still gets its fields and never stops the run.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>

namespace tolvane {

class DatabaseQueue;

class DerivedFieldsBackfillService {
public:
    DerivedFieldsBackfillService(std::shared_ptr<DatabaseQueue> dbQueue, std::size_t batchSize);

    // Starts the loop in the process's background-work registry and returns;
    // errors are logged ("derived_fields_backfill_failed"), a total above 0
    // is logged as "derived_fields_backfilled".
    void runInBackground();
    // Runs batches until one finds nothing; returns the rows updated. A stop
    // request is checked between batches and returns the total so far. Throws
    // the first database error; earlier batches stay committed.
    std::int64_t runOnce(std::stop_token stop = {});

private:
    std::int64_t processBatch();

    std::shared_ptr<DatabaseQueue> dbQueue_;
    std::size_t batchSize_;
};

}  // namespace tolvane
