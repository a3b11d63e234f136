#include "core/telemetry/LaunchAtLogin.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

class FakeLoginItems final : public LoginItemService {
public:
    Status status() override { return current; }
    void registerItem() override {
        ++registers;
        if (registerFailure) throw *registerFailure;
        current = afterRegister;
    }
    void unregisterItem() override {
        ++unregisters;
        if (unregisterFailure) throw *unregisterFailure;
        current = Status::notRegistered;
    }

    Status current = Status::notRegistered;
    Status afterRegister = Status::enabled;
    std::optional<Failure> registerFailure;
    std::optional<Failure> unregisterFailure;
    int registers = 0;
    int unregisters = 0;
};

class LaunchAtLoginTest : public ::testing::Test {
protected:
    LaunchAtLoginService service(std::filesystem::path bundle = "/Applications/Tolvane.app") {
        return LaunchAtLoginService(std::move(bundle), [items = items_] { return items; });
    }
    std::shared_ptr<FakeLoginItems> items_ = std::make_shared<FakeLoginItems>();
};

TEST_F(LaunchAtLoginTest, OutsideAnApplicationBundleNothingApplies) {
    for (const char* bundle : {"/Applications/Tolvane.APP", "/usr/local/bin/tolvane-cli"}) {
        EXPECT_EQ(service(bundle).currentStatus(), LaunchAtLoginStatus::unsupported);
        for (bool enabled : {true, false}) {
            try {
                service(bundle).setEnabled(enabled);
                FAIL();
            } catch (const LaunchAtLoginError& error) {
                EXPECT_EQ(error.errorCase(), LaunchAtLoginError::Case::unsupportedEnvironment);
            }
        }
    }
    EXPECT_EQ(items_->registers + items_->unregisters, 0);
    EXPECT_EQ(LaunchAtLoginService::forCurrentProcess().currentStatus(), LaunchAtLoginStatus::unsupported);
}

TEST_F(LaunchAtLoginTest, StatusMapping) {
    using S = LoginItemService::Status;
    const std::vector<std::pair<S, LaunchAtLoginStatus>> cases = {{S::notRegistered, LaunchAtLoginStatus::disabled},
                                                                  {S::enabled, LaunchAtLoginStatus::enabled},
                                                                  {S::requiresApproval, LaunchAtLoginStatus::requiresApproval},
                                                                  {S::notFound, LaunchAtLoginStatus::unsupported}};
    for (const auto& [system, expected] : cases) {
        items_->current = system;
        EXPECT_EQ(service().currentStatus(), expected);
    }
    EXPECT_TRUE(isEnabled(LaunchAtLoginStatus::requiresApproval));
    EXPECT_EQ(detailText(LaunchAtLoginStatus::disabled), "");
}

TEST_F(LaunchAtLoginTest, SwitchingSkipsNoOpsAndToleratesKnownCodes) {
    items_->current = LoginItemService::Status::requiresApproval;
    EXPECT_EQ(service().setEnabled(true), LaunchAtLoginStatus::requiresApproval);
    items_->current = LoginItemService::Status::notRegistered;
    EXPECT_EQ(service().setEnabled(false), LaunchAtLoginStatus::disabled);
    EXPECT_EQ(items_->registers + items_->unregisters, 0);

    items_->registerFailure = LoginItemService::Failure(12, "already");
    EXPECT_EQ(service().setEnabled(true), LaunchAtLoginStatus::disabled);
    items_->registerFailure.reset();
    EXPECT_EQ(service().setEnabled(true), LaunchAtLoginStatus::enabled);
    items_->unregisterFailure = LoginItemService::Failure(6, "no job");
    EXPECT_EQ(service().setEnabled(false), LaunchAtLoginStatus::enabled);

    items_->current = LoginItemService::Status::notFound;
    items_->registerFailure.reset();
    items_->afterRegister = LoginItemService::Status::requiresApproval;
    try {
        service().setEnabled(true);
        FAIL();
    } catch (const LaunchAtLoginError& error) {
        EXPECT_EQ(error.errorCase(), LaunchAtLoginError::Case::requiresApproval);
    }
    EXPECT_EQ(service().currentStatus(), LaunchAtLoginStatus::requiresApproval);
}

TEST_F(LaunchAtLoginTest, RefusalsMapToErrors) {
    const std::vector<std::pair<long, std::string>> cases = {
        {3, "Launch at login requires a properly signed Tolvane app."},
        {7, "Launch at login is temporarily unavailable. Try again in a moment."},
        {11, "macOS blocked launch at login. Enable Tolvane in System Settings > General > Login Items."},
        {5, "The operation couldn't be completed."},
    };
    for (const auto& [code, description] : cases) {
        items_->registerFailure = LoginItemService::Failure(code, "The operation couldn't be completed.");
        try {
            service().setEnabled(true);
            FAIL() << code;
        } catch (const LaunchAtLoginError& error) {
            EXPECT_EQ(error.description(), description);
        }
    }
}

}  // namespace
}  // namespace tolvane
