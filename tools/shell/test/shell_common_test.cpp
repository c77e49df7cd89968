/*
 * Tests the shell's shared argument checks and its type-tree printer by comparing captured
 * standard output, character for character, with the expected text. The first test runs a table of
 * calls and then looks at values written through output parameters. The fixture tests fill an
 * in-memory map with element lists, which a fetcher hands to the printer by type name. That
 * fetcher is static state of the class under test, so it is installed before and removed after
 * each fixture test.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tix/shell/tix_shell_common.h"
#include "tix/tools/datatype/tix_datatype_manager.h"

using tix::DataTypeReturnValue;
using tix::TixShellCommon;

namespace {

// Runs f between the start and the end of a capture and returns what it wrote to standard output.
// GoogleTest allows one stdout capture at a time, so f must not call Captured itself.
template <typename F>
std::string Captured(F f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

TEST(ShellChecksTest, NetworkUuidDomainAndNameChecks) {
    // One row of the table: the call, its expected result and its whole expected output, error
    // lines included.
    struct Check {
        std::function<bool()> run;
        bool ok;
        std::string out;
    };
    // The lambdas below hold references to s and d, so both must outlive the loop that runs them.
    // The loop does not check what the calls write there.
    std::string s;
    std::uint16_t d = 7;
    // The name length limit is tested from both sides: a slash and 4999 letters make 5000
    // characters and pass, one letter more makes 5001 and fails. For domain ids, 64 is one past
    // the range, and the long row of nines must be refused rather than wrapped into the 16-bit
    // result.
    const std::vector<Check> checks = {
        {[] { return TixShellCommon::CheckCmdDdsNet("999.1.1.1"); }, true, ""},
        {[] { return TixShellCommon::CheckCmdDdsNet("1.1.1"); }, false,
         "[ERROR]: DDS network IP format 1.1.1 is irregular!\n"},
        {[] { return TixShellCommon::CheckCmdDdsNet("1.1.1.1.1"); }, false,
         "[ERROR]: DDS network IP format 1.1.1.1.1 is irregular!\n"},
        {[] { return TixShellCommon::CheckEnvDdsNet("a.b.c.d"); }, false,
         "[ERROR]: ENV TIXTOOLS_DDS_NETWORK IP format a.b.c.d is irregular!\n"},
        {[&] { return TixShellCommon::ExtractUuid("", s); }, true, ""},
        {[&] { return TixShellCommon::ExtractUuid("12a", s); }, false, "[ERROR]: Uuid must be an integer.\n"},
        {[&] { return TixShellCommon::ExtractNetworkIP("256.1.1.1", s); }, false,
         "[ERROR]: Network IP is invalid.\n"},
        {[&] { return TixShellCommon::ExtractNetworkIP("010.1.1.1", s); }, true, ""},
        {[&] { return TixShellCommon::ExtractNetworkIP("2001:db8:0:0:0:0:0:1", s); }, true, ""},
        {[&] { return TixShellCommon::ExtractNetworkIP("2001:db8::1", s); }, false,
         "[ERROR]: Network IP is invalid.\n"},
        {[&] { return TixShellCommon::ExtractNetworkIP("", s); }, true, ""},
        {[&] { return TixShellCommon::ExtractDomainId("64", d); }, false,
         "[ERROR]: Domain id must be an integer [0 63].\n"},
        {[&] { return TixShellCommon::ExtractDomainId("-1", d); }, false,
         "[ERROR]: Domain id must be an integer [0 63].\n"},
        {[&] { return TixShellCommon::ExtractDomainId("99999999999999999999999", d); }, false,
         "[ERROR]: Domain id must be an integer [0 63].\n"},
        {[] { return TixShellCommon::CheckNameFormat("/a/b_c[1]/*", "Event"); }, true, ""},
        {[] { return TixShellCommon::CheckNameFormat("a/b", "Event"); }, false,
         "[ERROR]: Event must be start with /\n[ERROR]: Event: a/b\n"},
        {[] { return TixShellCommon::CheckNameFormat("", "Namespace"); }, false,
         "[ERROR]: Namespace must be start with /\n[ERROR]: Namespace: \n"},
        {[] { return TixShellCommon::CheckNameFormat("/a-b", "Event"); }, false,
         "[ERROR]: Event must be a string of [ a-z 0-9 A-Z _ [ ] / * ]\n[ERROR]: Event: /a-b\n"},
        {[] { return TixShellCommon::CheckNameFormat("/a.b", "Event"); }, false,
         "[ERROR]: Event must be a string of [ a-z 0-9 A-Z _ [ ] / * ]\n[ERROR]: Event: /a.b\n"},
        {[] { return TixShellCommon::CheckNameFormat("/a b", "Event"); }, false,
         "[ERROR]: Event must be a string of [ a-z 0-9 A-Z _ [ ] / * ]\n[ERROR]: Event: /a b\n"},
        {[] { return TixShellCommon::CheckNameFormat("/" + std::string(4999, 'a'), "Event"); }, true, ""},
        {[] { return TixShellCommon::CheckNameFormat("/" + std::string(5000, 'a'), "Event"); }, false,
         "[ERROR]: Length of /" + std::string(5000, 'a') + " is more than 5000\n"},
    };
    for (std::size_t i = 0; i < checks.size(); ++i) {
        bool ok = false;
        // The call runs inside the capture, so its result has to leave through ok.
        const std::string out = Captured([&] { ok = checks[i].run(); });
        EXPECT_EQ(ok, checks[i].ok) << "check " << i;
        EXPECT_EQ(out, checks[i].out) << "check " << i;
    }
    std::uint16_t domain = 0;
    // An empty domain id succeeds and yields 1000, which lies outside 0 to 63 and so cannot be
    // confused with an id that was given.
    EXPECT_TRUE(TixShellCommon::ExtractDomainId("", domain));
    EXPECT_EQ(domain, 1000);
    EXPECT_TRUE(TixShellCommon::ExtractDomainId("63", domain));
    EXPECT_EQ(domain, 63);
    // Follows 63, so a 0 here must have been written by this call.
    EXPECT_TRUE(TixShellCommon::ExtractDomainId("0", domain));
    EXPECT_EQ(domain, 0);
    // The non-empty start value shows that empty input clears the output instead of leaving it
    // alone.
    std::string ip = "old";
    EXPECT_TRUE(TixShellCommon::ExtractNetworkIP("", ip));
    EXPECT_EQ(ip, "");
    // An empty string counts as a number, but a trailing space spoils one.
    EXPECT_TRUE(TixShellCommon::IsValidNumber(""));
    EXPECT_FALSE(TixShellCommon::IsValidNumber("1 "));
}

// A catalogue of element lists: name, type, resolved type, value, constant, optional.
class TypeTreeTest : public testing::Test {
  protected:
    void SetUp() override {
        // The lambda keeps this and reads types_ only when called, so a test can fill the map
        // after SetUp has run.
        TixShellCommon::SetTypeFetcher(
            [this](const std::string& name, std::vector<DataTypeReturnValue>& out) {
                const auto found = types_.find(name);
                // An unknown name gives -1 and leaves out untouched; 0 means that the list was
                // copied.
                if (found == types_.end()) {
                    return -1;
                }
                out = found->second;
                return 0;
            });
    }
    // Without this the static fetcher would keep a pointer to a destroyed fixture.
    void TearDown() override { TixShellCommon::SetTypeFetcher(nullptr); }

    std::map<std::string, std::vector<DataTypeReturnValue>> types_;
};

// Each level adds two spaces. A named member prints its kind and name, and its type is expanded
// one level deeper. The element of IdList has no name, so its type stands alone. An enumeration
// shows the underlying type once and then each name with its value; mode is marked optional
// because its sixth field is true.
TEST_F(TypeTreeTest, StructureWithConstantsMembersVectorAndEnumeration) {
    // The constant comes last in the list and is still printed first.
    types_["Pose"] = {{"pos", "Point", "structure", "", "false", "false"},
                      {"ids", "IdList", "vector", "", "false", "false"},
                      {"mode", "Mode", "enumeration", "", "false", "true"},
                      {"MAX", "uint8_t", "uint8_t", "3", "true", "false"}};
    types_["Point"] = {{"x", "float", "float", "", "false", "false"},
                       {"y", "float", "float", "", "false", "false"}};
    types_["IdList"] = {{"", "uint32_t", "uint32_t", "", "false", "false"}};
    types_["Mode"] = {{"A", "uint8_t", "uint8_t", "0", "false", "false"},
                      {"B", "uint8_t", "uint8_t", "1", "false", "false"}};
    const std::string out = Captured([] { TixShellCommon::PrintDataTypeDetail("Pose", "structure", false); });
    EXPECT_EQ(out,
              "structure Pose\n"
              "  uint8_t MAX=3\n"
              "  structure : pos\n"
              "    float : x\n"
              "    float : y\n"
              "  vector : ids\n"
              "    uint32_t\n"
              "  enumeration(optional) : mode\n"
              "    uint8_t\n"
              "    A = 0\n"
              "    B = 1\n");
}

// The fourth field of an array's element carries the extent, so 4 becomes structure[4]. A map
// lists its key first and its value second, and an enumeration as value has its definition printed
// below the value line. The Flags entries have empty values, so their names print without an
// equals sign.
TEST_F(TypeTreeTest, ArraysMapsVariantsAndUnnamedElements) {
    types_["Points"] = {{"", "Point", "structure", "", "false", "false"}};
    types_["Point"] = {{"x", "float", "float", "", "false", "false"}};
    types_["Grid"] = {{"", "Point", "structure", "4", "false", "false"}};
    types_["Table"] = {{"", "string", "string", "", "false", "false"},
                       {"", "Flags", "enumeration", "", "false", "false"}};
    types_["Flags"] = {{"ON", "uint8_t", "uint8_t", "", "false", "false"},
                       {"OFF", "uint8_t", "uint8_t", "", "false", "false"}};
    types_["Choice"] = {{"", "int32_t", "int32_t", "", "false", "false"},
                        {"", "Point", "structure", "", "false", "false"}};
    // A vector of structures whose element has no name: the element's header
    // one level below, its members two levels below.
    EXPECT_EQ(Captured([] { TixShellCommon::PrintDataTypeDetail("Points", "vector", true); }),
              "vector(optional) Points\n"
              "    structure Point\n"
              "      float : x\n");
    // The array's element header is indented by two spaces, the vector's above by four.
    EXPECT_EQ(Captured([] { TixShellCommon::PrintDataTypeDetail("Grid", "array", false); }),
              "array Grid\n"
              "  structure[4] Point\n"
              "    float : x\n");
    EXPECT_EQ(Captured([] { TixShellCommon::PrintDataTypeDetail("Table", "associative_map", false); }),
              "associative_map Table\n"
              "  key   : string\n"
              "  value : enumeration\n"
              "    enumeration Flags\n"
              "      uint8_t\n"
              "      ON\n"
              "      OFF\n");
    EXPECT_EQ(Captured([] { TixShellCommon::PrintDataTypeDetail("Choice", "variant", false); }),
              "variant Choice\n"
              "  int32_t\n"
              "  structure Point\n"
              "    float : x\n");
    // Primitives, unknown types and wrongly sized lists print only what they can.
    EXPECT_EQ(Captured([] { TixShellCommon::PrintDataTypeDetail("Speed", "float", true); }),
              "float(optional) Speed\n");
    // A failed fetch suppresses even the header, unlike the primitive Speed, which is not in the
    // map either but still prints.
    EXPECT_EQ(Captured([] { TixShellCommon::PrintDataTypeDetail("Nope", "structure", false); }), "");
    // A vector's list must hold one element; with two, printing ends after the header.
    types_["Bad"] = {{"", "a", "a", "", "false", "false"}, {"", "b", "b", "", "false", "false"}};
    EXPECT_EQ(Captured([] { TixShellCommon::PrintDataTypeDetail("Bad", "vector", false); }), "vector Bad\n");
    // The level is the largest 32-bit int, so no deeper level could be represented. Point is in
    // the map, so the empty output does not come from a failed fetch.
    EXPECT_EQ(Captured([] {
                  TixShellCommon::PrintComplexStruct({"Point", "structure", "", true, false}, 2147483647);
              }),
              "");
}

// A type met again inside itself is replaced by a marker line, which ends the recursion.
TEST_F(TypeTreeTest, SelfReferenceIsMarkedAndDeepNestingStops) {
    types_["Node"] = {{"value", "int32_t", "int32_t", "", "false", "false"},
                      {"next", "Node", "structure", "", "false", "true"}};
    EXPECT_EQ(Captured([] { TixShellCommon::PrintDataTypeDetail("Node", "structure", false); }),
              "structure Node\n"
              "  int32_t : value\n"
              "  structure(optional) : next\n"
              "    Node (recursive)\n");
    // Through a variant (which keeps its level) the repeat is found as well.
    types_["Expr"] = {{"", "Expr", "variant", "", "false", "false"}};
    EXPECT_EQ(Captured([] { TixShellCommon::PrintDataTypeDetail("Expr", "variant", false); }),
              "variant Expr\n"
              "  Expr (recursive)\n");
    // A chain of 100 distinct types ends at the depth limit.
    for (int i = 0; i < 100; ++i) {
        // No name repeats along the chain, so the recursion marker cannot end this walk.
        types_["T" + std::to_string(i)] = {
            {"m", "T" + std::to_string(i + 1), "structure", "", "false", "false"}};
    }
    const std::string out = Captured([] { TixShellCommon::PrintDataTypeDetail("T0", "structure", false); });
    // Members print their own name, not their type's, so T64 can appear only in the marker, 64
    // steps below T0. The next check shows that the walk goes no further.
    EXPECT_NE(out.find("T64 (nested too deep)\n"), std::string::npos);
    EXPECT_EQ(out.find("T65"), std::string::npos);
}

}  // namespace
