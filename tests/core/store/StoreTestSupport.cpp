#include "tests/core/store/StoreTestSupport.hpp"

#include "core/store/DatabaseManager.hpp"
#include "tests/support/TempState.hpp"

#include <cstdlib>
#include <mutex>

namespace tolvane::testing {

void copyMigratedTemplate(const std::filesystem::path& destination) {
    struct Template {
        std::filesystem::path folder = makeTempDirectory("tolvane-store-template-");
        std::filesystem::path path = folder / "template.db";
        Template() { DatabaseManager manager(path); }
        ~Template() {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    };
    static const Template made;
    std::filesystem::copy_file(made.path, destination, std::filesystem::copy_options::overwrite_existing);
}

std::filesystem::path migratedLibraryAt(const std::filesystem::path& destination) {
    std::filesystem::create_directories(destination.parent_path());
    copyMigratedTemplate(destination);
    return destination;
}

TemplateLibrary::TemplateLibrary()
    : folder_(makeTempDirectory("tolvane-library-")), path_(migratedLibraryAt(folder_ / "tolvane.db")) {}

TemplateLibrary::~TemplateLibrary() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::string dumpDatabase(DatabaseQueue& queue) {
    return queue.read([](Database& db) {
        std::string dump;
        std::vector<std::string> tables;
        db.forEach("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name", {}, [&](const Row& row) {
            dump += row.text("type") + " " + row.text("name") + ": " + row.optionalText("sql").value_or("") + "\n";
            if (row.text("type") == "table") tables.push_back(row.text("name"));
        });
        for (const auto& table : tables) {
            dump += "-- " + table + "\n";
            db.forEach("SELECT * FROM " + Database::quotedIdentifier(table), {}, [&](const Row& row) {
                for (std::size_t i = 0; i < row.count(); ++i) dump += row[i].debugDescription() + "|";
                dump += "\n";
            });
        }
        return dump;
    });
}

}  // namespace tolvane::testing
