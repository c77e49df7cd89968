/*
 * Checks how message definitions are found as files and expanded into the list of type names they
 * reach. Tests write small JSON definitions into a temporary tree, read one with GetJsonString and
 * expand it with FindMessage. The expansion is depth first: a type comes before the types it
 * refers to, and repeats are kept. A definition that cannot be read gives an empty string, which
 * expands to an empty list. The system root lives outside the fixture, so it is set before and
 * cleared after each test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ara/vandu/common/log/logging.h"
#include "tix/platform/sysroot.h"
#include "tix/testsupport/temp_dir.h"
#include "tix/tixtools/utils/tix_msg_manager.h"

using ara::vandu::common::log::LogManager;
using tix::tixtools::utils::TixMsgManager::TixMsgManager;
using Names = std::vector<std::string>;

namespace {

// A system root with /etc/tixtools/msg/ and a user directory beside it.
class MsgTree : public ::testing::Test {
  protected:
    void SetUp() override {
        temp_ = std::make_unique<tix::testsupport::TempDir>("tixmsg");
        root_ = temp_->Path();
        ASSERT_EQ(
            system(
                ("mkdir -p " + root_ + "/etc/tixtools/msg " + root_ + "/user " + root_ + "/secret").c_str()),
            0);
        // From here on /etc/tixtools/msg/ resolves below the temporary tree instead of the real
        // root.
        tix::platform::SetSysRootForTest(root_);
    }
    void TearDown() override {
        // Reset first, so that no later lookup points into the removed tree.
        tix::platform::SetSysRootForTest("");
        ASSERT_TRUE(tix::testsupport::RemoveTree(root_));
        temp_.reset();
    }
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before a manager reads it.
    void Write(const std::string& rel, const std::string& text) { std::ofstream(root_ + "/" + rel) << text; }
    // A file name with a leading slash gives a double slash in the path, which the file system
    // treats as one.
    void Def(const std::string& file, const std::string& text) { Write("etc/tixtools/msg/" + file, text); }
    // Members may all be called m because the expansion goes by Type.
    static std::string Struct(const std::string& name, const Names& types) {
        std::string s = R"({"ShortName":")" + name + R"(","Type":"STRUCTURE","Subelements":[)";
        for (std::size_t i = 0; i < types.size(); ++i) {
            s += (i != 0 ? "," : "") + std::string(R"({"Name":"m","Type":")") + types[i] + "\"}";
        }
        return s + "]}";
    }
    static std::string Value(const std::string& name) {
        return R"({"ShortName":")" + name + R"(","Type":"VALUE"})";
    }
    std::unique_ptr<tix::testsupport::TempDir> temp_;
    std::string root_;
};

}  // namespace

TEST_F(MsgTree, ClosureOfNestedAndRepeatedTypes) {
    Def("/pkg-Pose.msg", Struct("Pose", {"/pkg/Point", "float64"}));
    Def("/pkg-Point.msg", Struct("Point", {"float64"}));
    Def("float64.msg", Value("float64"));
    TixMsgManager m("/etc/tixtools/msg/", "");
    // Point brings in its own float64 before the one Pose names directly, hence two entries.
    EXPECT_EQ(m.FindMessage(m.GetJsonString("/pkg/Pose")), (Names{"Pose", "Point", "float64", "float64"}));
    Names list{"stale"};
    // The list is replaced, not appended to, so the stale entry must be gone.
    m.UpdateJsonStringList(m.GetJsonString("/pkg/Point"), list);
    EXPECT_EQ(list, (Names{"Point", "float64"}));
}

TEST_F(MsgTree, CategoriesAndMissingReferences) {
    Def("u8.msg", Value("u8"));
    Def("s.msg", Value("s"));
    TixMsgManager m("/etc/tixtools/msg/", "");
    auto capture = LogManager::GetInstance().Capture();
    struct Case {
        const char* text;
        Names names;
    };
    // A missing reference drops only itself: the map with an absent key still gives M and s. A
    // structure without a name gives one empty name, whereas a lower-case or absent Type and
    // broken JSON give an empty list. Subelements that are not an array add nothing to S.
    const Case cases[] = {
        {R"({"ShortName":"E","Type":"ENUMERATION","DataType":"u8"})", {"E", "u8"}},
        {R"({"ShortName":"V","Type":"VECTOR","template":"u8"})", {"V", "u8"}},
        {R"({"ShortName":"A","Type":"ARRAY","template":"nofile"})", {"A"}},
        {R"({"ShortName":"M","Type":"ASSOCIATIVE_MAP","key":"nofile","value":"s"})", {"M", "s"}},
        {R"({"ShortName":"R","Type":"TYPE_REFERENCE","Definition":"u8"})", {"R", "u8"}},
        {R"({"ShortName":"B","Type":"RAWBUFFER"})", {"B"}},
        {R"({"ShortName":"F","Type":"FIXED_STRING"})", {"F"}},
        {R"({"ShortName":"X","Type":"VARIANT","Subelements":[{"Type":"nofile"},{"Type":"s"}]})", {"X", "s"}},
        {R"({"ShortName":"S","Type":"STRUCTURE","Subelements":{"Type":"u8"}})", {"S"}},
        {R"({"Type":"STRUCTURE"})", {""}},
        {R"({"ShortName":"Q","Type":"structure"})", {}},
        {R"({"ShortName":"Q"})", {}},
        {R"({"ShortName":"Q","Type":"VALUE",)", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(m.FindMessage(c.text), c.names) << c.text;
    }
    EXPECT_TRUE(capture->Contains("Insert fail"));
    EXPECT_TRUE(capture->Contains("Variant insert fail"));
}

TEST_F(MsgTree, UserDirectoryFirstAndNameAdjustment) {
    Def("/a-b-c.msg", Value("fromDefault"));
    Def("only.msg", Value("onlyDefault"));
    Write("user/a-b-c.msg", Value("fromUser"));
    // The leading slash stays and the others become dashes, so nested type names map to files in
    // one flat directory.
    EXPECT_EQ(TixMsgManager::AdjustName("/a/b/c"), "/a-b-c");
    // The user directory is used as given, while the default one is taken below the system root.
    TixMsgManager both("/etc/tixtools/msg/", root_ + "/user");
    auto capture = LogManager::GetInstance().Capture();
    EXPECT_EQ(both.FindMessage(both.GetJsonString("/a/b/c")), Names{"fromUser"});
    EXPECT_TRUE(capture->Contains("Search msg from userset dir " + root_ + "/user/a-b-c.msg size:"));
    EXPECT_EQ(both.FindMessage(both.GetJsonString("only")), Names{"onlyDefault"});
    EXPECT_TRUE(capture->Contains("Wardend cannot find msg file in userset dir"));
    EXPECT_EQ(both.GetJsonString("missing"), "");
    EXPECT_TRUE(capture->Contains(ara::vandu::common::log::LogLevel::kWarn,
                                  "Wardend cannot find msg file in default dir"));

    // Earlier lookups logged the word userset, so without this the negative check below would
    // fail.
    capture->Clear();
    TixMsgManager defaultOnly("/etc/tixtools/msg/", "");
    EXPECT_EQ(defaultOnly.FindMessage(defaultOnly.GetJsonString("/a/b/c")), Names{"fromDefault"});
    EXPECT_FALSE(capture->Contains("userset"));
    EXPECT_TRUE(
        capture->Contains("Search msg from default dir " + root_ + "/etc/tixtools/msg//a-b-c.msg size:"));
}

TEST_F(MsgTree, NamesThatLeaveTheDirectoryAreRefused) {
    Write("secret/x.msg", Value("secret"));
    // Lies one level above the searched directory, where a plain join of ../x would find it, so an
    // empty result means a refusal and not a missing file.
    Write("etc/tixtools/x.msg", Value("parent"));
    Def("ok.msg", Value("ok"));
    ASSERT_EQ(symlink((root_ + "/secret/x.msg").c_str(), (root_ + "/etc/tixtools/msg/link.msg").c_str()), 0);
    TixMsgManager m("/etc/tixtools/msg/", "");
    auto capture = LogManager::GetInstance().Capture();
    // The name link is harmless as text but leads to a file elsewhere, so the resolved path has to
    // be checked too.
    for (const char* name : {"../x", "/../x", "../../secret/x", "a/../../x", "..", "ok\n", "link"}) {
        EXPECT_EQ(m.GetJsonString(name), "") << name;
    }
    // The explicit length keeps the zero byte; without it the literal would end at ok, a type that
    // exists.
    EXPECT_EQ(m.GetJsonString(std::string("ok\0x", 4)), "");
    EXPECT_TRUE(capture->Contains("Wardend refuses msg type name"));
    EXPECT_TRUE(capture->Contains("Wardend refuses msg file outside its dir"));
    // A referencing definition goes on with the next element.
    EXPECT_EQ(m.FindMessage(Struct("S", {"../x", "ok"})), (Names{"S", "ok"}));
    // Two dots are refused as a whole path part but accepted inside one.
    EXPECT_FALSE(TixMsgManager::IsSafeTypeName("a/.."));
    EXPECT_TRUE(TixMsgManager::IsSafeTypeName("/pkg/a..b"));
    EXPECT_EQ(m.GetJsonString("ok"), Value("ok"));
}

TEST_F(MsgTree, CyclesAndDeepChainsStop) {
    Def("A.msg", Struct("A", {"B", "leaf"}));
    Def("B.msg", Struct("B", {"A", "leaf"}));
    Def("Self.msg", R"({"ShortName":"Self","Type":"TYPE_REFERENCE","Definition":"Self"})");
    Def("leaf.msg", Value("leaf"));
    // A chain of 100 references, each to the next.
    for (int i = 0; i < 100; ++i) {
        Def("c" + std::to_string(i) + ".msg", R"({"ShortName":"c)" + std::to_string(i) +
                                                  R"(","Type":"VECTOR","template":"c)" +
                                                  std::to_string(i + 1) + "\"}");
    }
    TixMsgManager m("/etc/tixtools/msg/", "");
    auto capture = LogManager::GetInstance().Capture();
    // B's reference back to A is dropped without adding a name; B goes on with its leaf, then A
    // adds its own.
    EXPECT_EQ(m.FindMessage(m.GetJsonString("A")), (Names{"A", "B", "leaf", "leaf"}));
    EXPECT_EQ(m.FindMessage(m.GetJsonString("Self")), Names{"Self"});
    EXPECT_TRUE(capture->Contains("Wardend stops cyclic msg reference[type=A]"));
    const Names chain = m.FindMessage(m.GetJsonString("c0"));
    // Names within the limit are kept: the starting type plus kMaxDepth references.
    EXPECT_EQ(chain.size(), TixMsgManager::kMaxDepth + 1U);
    EXPECT_EQ(chain.front(), "c0");
    EXPECT_TRUE(capture->Contains("Wardend stops msg references deeper than 64"));
}

// Each of n files holds the next type twice: the closure names 2^(n+1) - 1 types.
TEST_F(MsgTree, TypesNamedManyTimesGiveTheSameClosureOrAreRefused) {
    const auto chain = [this](const std::string& prefix, int n) {
        for (int i = 0; i < n; ++i) {
            // The last file of a chain points to leaf, so s0 to s9 end there and no s10 is needed.
            const std::string next = i + 1 == n ? "leaf" : prefix + std::to_string(i + 1);
            Def(prefix + std::to_string(i) + ".msg", Struct(prefix + std::to_string(i), {next, next}));
        }
    };
    Def("leaf.msg", Value("leaf"));
    chain("s", 10);
    chain("x", 40);
    // A std::function, because the lambda calls itself. It builds the expected order without using
    // the manager.
    std::function<void(int, Names&)> expect = [&](int i, Names& out) {
        if (i == 10) {
            out.push_back("leaf");
            return;
        }
        out.push_back("s" + std::to_string(i));
        expect(i + 1, out);
        expect(i + 1, out);
    };
    Names expected;
    expect(0, expected);
    ASSERT_EQ(expected.size(), 2047U);
    TixMsgManager m("/etc/tixtools/msg/", "");
    EXPECT_EQ(m.FindMessage(m.GetJsonString("s0")), expected);

    auto capture = LogManager::GetInstance().Capture();
    // 40 files would name 2^41 - 1 types. Going over the bound discards the whole list, unlike the
    // depth limit, which keeps the names found so far.
    EXPECT_EQ(m.FindMessage(m.GetJsonString("x0")), Names{});
    EXPECT_TRUE(capture->Contains("Wardend refuses msg type closure over 16384 names or 65536 lookups"));
    // The same files, one level short of the bound on names, are still whole.
    EXPECT_EQ(m.FindMessage(m.GetJsonString("x27")).size(), 16383U);
}
