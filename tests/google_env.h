#pragma once

#include <cstdlib>

#include "fake/fake_google.h"

namespace tillora::testing {

// The fake's variables set in this process for the life of the object; Google's again after it.
struct GoogleEnvironment {
    explicit GoogleEnvironment(const FakeGoogle& fake) : names(fake.environment()) {
        fake.export_environment();
    }
    ~GoogleEnvironment() {
        for (const auto& [name, value] : names) ::unsetenv(name.c_str());
    }
    std::vector<std::pair<std::string, std::string>> names;
};

}  // namespace tillora::testing
