/*
 * Pins the identifier and version texts of two services and the rule that derives a domain name
 * from a libc version text.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tix/platform/local_domain_name.h"
#include "tix/wardend/service_identifier.h"

TEST(ServiceIdentifier, Texts) {
    using tix::wardend::TIXWardendAppService;
    using tix::wardend::TIXWardendToolsService;
    // EXPECT_STREQ reads up to a terminating zero, so data() must point to null-terminated text.
    EXPECT_STREQ(TIXWardendAppService::ServiceIdentifier.data(), "/zentor/ap/tix/TIXWardendAppService");
    EXPECT_STREQ(TIXWardendAppService::ServiceVersion.data(), "1.1");
    EXPECT_STREQ(TIXWardendToolsService::ServiceIdentifier.data(), "/zentor/ap/tix/TIXWardendToolsService");
    EXPECT_STREQ(TIXWardendToolsService::ServiceVersion.data(), "1.1");
    EXPECT_NE(TIXWardendAppService::ServiceIdentifier, TIXWardendToolsService::ServiceIdentifier);
}

TEST(LocalDomainName, Marker) {
    using tix::platform::LocalDomainNameFromLibcVersion;
    // The marker zeq-qor-musl counts anywhere in the text; one letter short, or an empty text,
    // falls back to RUD.
    struct Case {
        const char* version;
        const char* expected;
    } cases[] = {
        {"1.2.3-zeq-qor-musl", "QOR"}, {"zeq-qor-musl", "QOR"}, {"x-zeq-qor-musl-y", "QOR"},
        {"1.2-zeq-qor-mus", "RUD"},    {"2.36", "RUD"},         {"", "RUD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LocalDomainNameFromLibcVersion(c.version), c.expected) << c.version;
    }
    EXPECT_EQ(tix::platform::GetLocalDoaminName(), "RUD");  // glibc here
}
