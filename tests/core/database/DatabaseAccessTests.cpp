#include "core/database/DatabaseError.hpp"
#include "core/database/DatabaseJSON.hpp"
#include "core/database/DatabaseMigrator.hpp"
#include "core/database/DatabaseQueue.hpp"
#include "core/database/LikePattern.hpp"
#include "core/database/LocalizedCollation.hpp"
#include "tests/support/TempState.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

namespace tolvane {
namespace {

std::shared_ptr<DatabaseQueue> tableQueue() {
    auto queue = DatabaseQueue::inMemory();
    queue->write([](Database& db) { db.execute("CREATE TABLE t (id TEXT PRIMARY KEY, v)"); });
    return queue;
}

TEST(DatabaseAccess, ValuesAreStoredInTheSharedFormsAndReadBackLeniently) {
    auto queue = tableQueue();
    const auto id = *UUID::fromString("0F5E9B4A-1C2D-4E3F-8A9B-0C1D2E3F4A5B");
    const auto date = Date::fromMillisecondsSince1970(1740821400250);
    queue->write([&](Database& db) {
        db.execute("INSERT INTO t (id, v) VALUES (?, ?)", {id, date});
        db.execute("INSERT INTO t (id, v) VALUES (?, ?)", {"text-id", true});
        db.execute("INSERT INTO t (id, v) VALUES (?, ?)", {"null-id", std::optional<std::string>()});
    });
    queue->read([&](Database& db) {
        EXPECT_EQ(db.fetchValue("SELECT typeof(id) FROM t WHERE id = ?", {id})->asText(), "blob");
        EXPECT_EQ(db.fetchValue("SELECT length(id) FROM t WHERE id = ?", {id})->asInt64(), 16);
        EXPECT_EQ(db.fetchValue("SELECT v FROM t WHERE id = ?", {id})->asText(), "2025-03-01 09:30:00.250");
        EXPECT_EQ(db.fetchValue("SELECT v FROM t WHERE id = 'text-id'")->asInt64(), 1);
        EXPECT_TRUE(db.fetchValue("SELECT v FROM t WHERE id = 'null-id'")->isNull());
        const auto row = db.fetchOne("SELECT id, v FROM t WHERE id = ?", {id});
        ASSERT_TRUE(row);
        EXPECT_EQ(row->uuid("id"), id);
        EXPECT_EQ(row->date("v"), date);
        EXPECT_FALSE(db.fetchOne("SELECT * FROM t WHERE id = 'missing'"));
    });
    // Readers accept the text form of a UUID and UTF-8 text stored as a BLOB.
    EXPECT_EQ(DatabaseValue("0f5e9b4a-1c2d-4e3f-8a9b-0c1d2e3f4a5b").asUUID(), id);
    EXPECT_EQ(DatabaseValue(DatabaseBlob{'h', 0xC3, 0xA9}).asText(), "h\xC3\xA9");
    EXPECT_FALSE(DatabaseValue(DatabaseBlob{0xFF, 0xFE}).asText());
    EXPECT_FALSE(DatabaseValue("not a uuid").asUUID());
}

TEST(DatabaseAccess, StrictReadersNameTheColumnThatFails) {
    auto queue = DatabaseQueue::inMemory();
    queue->read([](Database& db) {
        const auto row = *db.fetchOne("SELECT 'abc' AS id, NULL AS n, 3.5 AS r");
        const auto failure = [&](auto&& read) -> std::string {
            try {
                read();
            } catch (const RowDecodingError& error) {
                return error.column();
            }
            return "no error";
        };
        EXPECT_EQ(failure([&] { (void)row.uuid("id"); }), "id");
        EXPECT_EQ(failure([&] { (void)row.text("n"); }), "n");
        EXPECT_EQ(failure([&] { (void)row.integer("r"); }), "r");
        EXPECT_EQ(failure([&] { (void)row.text("missing"); }), "missing");
        EXPECT_EQ(row.optionalText("n"), std::nullopt);
        EXPECT_EQ(row.real("r"), 3.5);
    });
}

TEST(DatabaseAccess, WriteRollsBackWhenTheBodyThrows) {
    auto queue = tableQueue();
    EXPECT_THROW(queue->write([](Database& db) {
        db.execute("INSERT INTO t (id, v) VALUES ('a', 1)");
        throw std::runtime_error("boom");
    }),
                 std::runtime_error);
    EXPECT_THROW(queue->write([](Database& db) {
        db.execute("INSERT INTO t (id, v) VALUES ('b', 1)");
        db.execute("INSERT INTO t (id, v) VALUES ('b', 2)");
    }),
                 DatabaseError);
    EXPECT_EQ(queue->read([](Database& db) { return db.fetchInt64("SELECT COUNT(*) FROM t"); }), 0);
    // The queue stays usable.
    queue->write([](Database& db) { db.execute("INSERT INTO t (id, v) VALUES ('c', 1)"); });
    EXPECT_EQ(queue->read([](Database& db) { return db.fetchInt64("SELECT COUNT(*) FROM t"); }), 1);
}

TEST(DatabaseAccess, ReadsCannotWriteAndReentrantUseIsRefused) {
    auto queue = tableQueue();
    EXPECT_THROW(queue->read([](Database& db) { db.execute("INSERT INTO t (id, v) VALUES ('a', 1)"); }), DatabaseError);
    try {
        queue->write([&](Database&) { queue->read([](Database&) {}); });
        FAIL() << "re-entrant access was accepted";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.caseName(), "SQLITE_MISUSE");
    }
    // After the refusals the queue writes again.
    queue->write([](Database& db) { db.execute("INSERT INTO t (id, v) VALUES ('a', 1)"); });
}

TEST(DatabaseAccess, ArgumentsAreBoundAcrossStatementsAndMustMatchInNumber) {
    auto queue = tableQueue();
    queue->write([](Database& db) {
        db.execute("INSERT INTO t (id, v) VALUES (?, 1); INSERT INTO t (id, v) VALUES (?, 2)", {"x", "y"});
        EXPECT_EQ(db.fetchInt64("SELECT SUM(v) FROM t"), 3);
        EXPECT_THROW(db.execute("UPDATE t SET v = ? WHERE id = ?", {1}), DatabaseError);
        EXPECT_THROW(db.execute("UPDATE t SET v = ?", {1, 2}), DatabaseError);
        // A value that looks like SQL stays a value.
        db.execute("INSERT INTO t (id, v) VALUES (?, 0)", {"'); DROP TABLE t; --"});
        EXPECT_TRUE(db.tableExists("t"));
        EXPECT_EQ(db.columnNames("t"), (std::vector<std::string>{"id", "v"}));
        EXPECT_TRUE(db.columnNames("nope").empty());
    });
}

TEST(DatabaseAccess, KeptStatementsFollowTheSchemaNestAndReleaseTheirLocks) {
    const testing::TempState state;
    const auto path = state.root() / "kept.db";
    auto queue = DatabaseQueue::open(path);
    queue->write([](Database& db) {
        db.execute("CREATE TABLE t (id TEXT PRIMARY KEY, v)");
        db.execute("INSERT INTO t (id, v) VALUES ('a', 1), ('b', 2), ('c', 3)");
    });
    const std::string all = "SELECT * FROM t ORDER BY id";
    EXPECT_EQ(queue->read([&](Database& db) { return db.fetchOne(all); })->count(), 2U);
    // A statement kept from before a schema change reads the new columns.
    queue->write([](Database& db) { db.execute("ALTER TABLE t ADD COLUMN w DEFAULT 'x'"); });
    const auto widened = queue->read([&](Database& db) { return db.fetchOne(all); });
    ASSERT_EQ(widened->count(), 3U);
    EXPECT_EQ(widened->text("w"), "x");

    // The same text run again while its statement is still stepping.
    queue->read([&](Database& db) {
        std::vector<std::string> outer;
        db.forEach("SELECT id FROM t ORDER BY id", {}, [&](const Row& row) {
            outer.push_back(row.text("id"));
            EXPECT_EQ(db.fetchAll("SELECT id FROM t ORDER BY id").size(), 3U);
        });
        EXPECT_EQ(outer, (std::vector<std::string>{"a", "b", "c"}));
    });

    // A wrong argument count on a kept statement fails and leaves it usable.
    queue->write([](Database& db) {
        db.execute("UPDATE t SET v = ? WHERE id = ?", {5, "a"});
        EXPECT_THROW(db.execute("UPDATE t SET v = ? WHERE id = ?", {6}), DatabaseError);
        db.execute("UPDATE t SET v = ? WHERE id = ?", {7, "b"});
    });

    // A fetch left after its first row keeps no lock: another connection can
    // take an exclusive one at once.
    EXPECT_THROW(queue->read([&](Database& db) {
        db.forEach(all, {}, [](const Row&) { throw std::runtime_error("stop"); });
    }),
                 std::runtime_error);
    auto other = DatabaseQueue::open(path, {.busyTimeout = std::chrono::milliseconds(0)});
    other->inDatabase([](Database& db) {
        db.inTransaction(TransactionKind::exclusive, [&] { db.execute("DELETE FROM t WHERE id = 'c'"); });
    });
    EXPECT_EQ(queue->read([](Database& db) { return db.fetchInt64("SELECT SUM(v) FROM t"); }), 12);
}

TEST(DatabaseAccess, AFullDiskSaysSoAndSavesNothing) {
    const testing::TempState state;
    const auto path = state.root() / "library" / "tolvane.db";
    std::filesystem::create_directories(path.parent_path());
    auto queue = DatabaseQueue::open(path);
    queue->write([](Database& db) { db.execute("CREATE TABLE notes (text TEXT)"); });
    // The file may not grow: as on a disk with no room left.
    queue->write([](Database& db) { (void)db.fetchAll("PRAGMA max_page_count = 3"); });
    try {
        queue->write([](Database& db) {
            db.execute("INSERT INTO notes (text) VALUES ('kept?')");
            db.execute("INSERT INTO notes (text) VALUES (?)", {std::string(64 * 1024, 'x')});
        });
        FAIL() << "the write succeeded";
    } catch (const DatabaseFullError& error) {
        EXPECT_EQ(error.description(),
                  "The disk holding the library (" + path.parent_path().string() + ") is full: nothing was saved.");
        EXPECT_EQ(error.underlying().resultCode(), 13);
    }
    EXPECT_EQ(queue->read([](Database& db) { return db.fetchInt64("SELECT COUNT(*) FROM notes"); }), 0);
}

TEST(DatabaseAccess, EscapedLikePatternsMatchWildcardsAndBackslashesLiterally) {
    auto queue = tableQueue();
    const std::vector<std::string> ids = {"100%", "100 percent", "a_b", "axb", R"(c:\dir)", R"(c:\\dir)", R"(c\)"};
    queue->write([&](Database& db) {
        for (const auto& id : ids) db.execute("INSERT INTO t (id, v) VALUES (?, 0)", {id});
    });
    const auto matching = [&](std::string_view text) {
        return queue->read([&](Database& db) {
            std::vector<std::string> found;
            for (const auto& row : db.fetchAll("SELECT id FROM t WHERE id LIKE ? ESCAPE '\\' ORDER BY id",
                                               {"%" + escapedLikePattern(text) + "%"})) {
                found.push_back(row.text("id"));
            }
            return found;
        });
    };
    EXPECT_EQ(escapedLikePattern(R"(a\b%c_d)"), R"(a\\b\%c\_d)");
    EXPECT_EQ(matching("0%"), (std::vector<std::string>{"100%"}));
    EXPECT_EQ(matching("_"), (std::vector<std::string>{"a_b"}));
    EXPECT_EQ(matching(R"(:\d)"), (std::vector<std::string>{R"(c:\dir)"}));
    // A trailing backslash would otherwise leave the pattern malformed.
    EXPECT_EQ(matching(R"(c\)"), (std::vector<std::string>{R"(c\)"}));
}

TEST(DatabaseAccess, CollationsOrderOnTheConnectionAndAreDefinedOnce) {
    auto queue = tableQueue();
    queue->write([](Database& db) {
        for (const char* name : {"cherry", "Banana", "apple", "Apple", "\xC3\xA4pple"}) {
            db.execute("INSERT INTO t (id, v) VALUES (?, 0)", {name});
        }
    });
    const auto order = [&](const std::string& collation) {
        return queue->read([&](Database& db) {
            defineLocalizedCaseInsensitiveCollation(db);
            std::vector<std::string> ids;
            db.forEach("SELECT id FROM t ORDER BY id COLLATE " + collation + ", id", {},
                       [&](const Row& row) { ids.push_back(row.text("id")); });
            return ids;
        });
    };
    EXPECT_EQ(order(std::string(localizedCaseInsensitiveCollation)),
              (std::vector<std::string>{"Apple", "apple", "\xC3\xA4pple", "Banana", "cherry"}));
    EXPECT_EQ(order("BINARY"), (std::vector<std::string>{"Apple", "Banana", "apple", "cherry", "\xC3\xA4pple"}));

    // A second definition under the same name is ignored; the first stays.
    queue->read([](Database& db) {
        db.defineCollation("reversed", [](std::string_view a, std::string_view b) { return b.compare(a); });
        db.defineCollation("reversed", [](std::string_view a, std::string_view b) { return a.compare(b); });
        EXPECT_EQ(db.fetchValue("SELECT id FROM t ORDER BY id COLLATE reversed LIMIT 1")->asText(), "\xC3\xA4pple");
    });
}

TEST(DatabaseAccess, JSONColumnsAreCompactSortedWithMillisecondDates) {
    nlohmann::json value = {{"b", 1}, {"a", "x/y"}, {"date", databaseJSONEncoder().dateValue(Date::fromMillisecondsSince1970(1500))}};
    EXPECT_EQ(databaseJSONText(value), R"({"a":"x\/y","b":1,"date":1500})");
}

TEST(DatabaseAccess, MigratorAppliesEachMigrationOnceAndRollsBackAFailingOne) {
    auto queue = DatabaseQueue::inMemory();
    int runs = 0;
    DatabaseMigrator migrator;
    migrator.registerMigration("one", [&](Database& db) {
        ++runs;
        db.execute("CREATE TABLE parent (id INTEGER PRIMARY KEY)");
        db.execute("CREATE TABLE child (id INTEGER PRIMARY KEY, parentId INTEGER REFERENCES parent(id))");
    });
    migrator.registerMigration("two", [&](Database& db) {
        // Enforcement is off while the migration runs, but the check before
        // commit catches the dangling reference.
        db.execute("INSERT INTO child (id, parentId) VALUES (1, 42)");
    });
    EXPECT_THROW(migrator.migrate(*queue), DatabaseError);
    queue->read([](Database& db) {
        EXPECT_EQ(DatabaseMigrator::appliedIdentifiers(db), std::vector<std::string>{"one"});
        EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM child"), 0);
        EXPECT_EQ(db.fetchInt64("PRAGMA foreign_keys"), 1);
    });
    migrator.migrate(*queue, "one");
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace tolvane
