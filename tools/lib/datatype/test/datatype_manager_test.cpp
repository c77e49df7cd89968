// Data-type catalogue: storing, kinds and the type tree of a fixture .msg set.
#include <dirent.h>

#include <fstream>
#include <set>
#include <sstream>

#include "test_types.h"
#include "tix/tools/datatype/tix_datatype_manager.h"

namespace tix {
namespace test {
namespace {

using Manager = TixDatatypeManager::TixDatatypeManager;

// Keys are the file names without the ending, so "Pose.msg" is stored under "Pose". A directory
// that cannot be opened gives an empty map, which the test's check of the count then reports.
std::map<std::string, std::string> LoadMsgDir(const std::string& dir) {
    std::map<std::string, std::string> out;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        return out;
    }
    while (dirent* e = readdir(d)) {
        const std::string file = e->d_name;
        // The length test comes first because size() - 4 would wrap for shorter names and make
        // compare throw. It also leaves out a file called just ".msg".
        if (file.size() > 4 && file.compare(file.size() - 4, 4, ".msg") == 0) {
            std::ifstream in(dir + "/" + file);
            std::stringstream text;
            text << in.rdbuf();
            std::string body = text.str();
            // Removes line ends at the end only, one character per round, so "\r\n" takes two
            // rounds.
            while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) {
                body.pop_back();
            }
            out[file.substr(0, file.size() - 4)] = body;
        }
    }
    closedir(d);
    return out;
}

// Walks the show-type answers the way the front-ends' tree printer does.
void PrintTree(const std::string& type, int depth, std::string& out) {
    std::vector<DataTypeReturnValue> elements;
    // Ends the walk below depth 6, so a type that contains itself cannot recurse forever. A type
    // without an answer prints nothing.
    if (depth > 6 || !Manager::GetInstance().GetShowDataTypeResult(type, elements)) {
        return;
    }
    for (const auto& e : elements) {
        out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + (e.name.empty() ? "-" : e.name) +
               " <" + e.typeName + "> " + e.kind;
        if (!e.value.empty()) {
            out += " = " + e.value;
        }
        if (e.isConstant == "true") {
            out += " constant";
        }
        if (e.isOptional == "true") {
            out += " optional";
        }
        out += "\n";
        // Only these kinds are opened further. An enumeration or a string also has elements to
        // show, but they would clutter the tree, which keeps them on one line.
        static const std::set<std::string> containers{"structure", "variant", "vector", "array",
                                                      "associative_map"};
        if (!e.typeName.empty() && containers.count(e.kind) != 0) {
            PrintTree(e.typeName, depth + 1, out);
        }
    }
}

// The manager is a single instance for the process and keeps the first text stored for a name.
// Without clearing it, definitions of an earlier test would win over those of the next.
class CatalogueTest : public DecoderTest {
  protected:
    void SetUp() override {
        DecoderTest::SetUp();
        Manager::GetInstance().ClearForTest();
    }
};

// Stores the fixture definitions and compares the whole printed tree, so a change in order, kind,
// value or flag of any member shows up. Elements without a name print as "-", and each level adds
// two spaces.
TEST_F(CatalogueTest, TypeTreeOfFixtureMsgSet) {
    auto defs = LoadMsgDir(TIX_DATATYPE_FIXTURES "/msg");
    ASSERT_EQ(defs.size(), 12u);
    ASSERT_TRUE(Manager::GetInstance().SetDataTypeInfo(defs));
    std::string tree;
    PrintTree("Pose", 0, tree);
    EXPECT_EQ(tree,
              "x <F32> float\n"
              "version <U16> uint16_t = 5 constant\n"
              "tags <Tags> vector\n"
              "  - <U16> uint16_t\n"
              "parts <Parts> array\n"
              "  - <Segment> structure = 2\n"
              "    id <U16> uint16_t\n"
              "    note <Text> string optional\n"
              "mode <ModeRef> enumeration\n"
              "label <Name> fixed_string\n"
              "lookup <Lookup> associative_map\n"
              "  - <U16> uint16_t\n"
              "  - <Segment> structure\n"
              "    id <U16> uint16_t\n"
              "    note <Text> string optional\n"
              "shape <Shape> variant\n"
              "  - <U16> uint16_t\n"
              "  - <Segment> structure\n"
              "    id <U16> uint16_t\n"
              "    note <Text> string optional\n"
              "raw <uint8_t> \n");
    // The last member names uint8_t directly, which has no definition text. Its line in the tree
    // therefore has an empty kind, and the failed search leaves this message.
    EXPECT_TRUE(Logged("Can't find datatype uint8_t jsonstring."));

    std::vector<DataTypeReturnValue> e;
    ASSERT_TRUE(Manager::GetInstance().GetShowDataTypeResult("ModeRef", e));
    // The same vector is passed to each call. Its size goes from 2 here to 1 for "Name", which
    // shows that answers replace the old content and are not appended.
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[1].name, "B");
    EXPECT_EQ(e[1].value, "1");
    EXPECT_EQ(e[1].typeName, "U16");
    EXPECT_EQ(e[1].kind, "uint16_t");
    ASSERT_TRUE(Manager::GetInstance().GetShowDataTypeResult("Name", e));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].kind, "fixed_string");
    EXPECT_EQ(e[0].value, "16");
    ASSERT_TRUE(Manager::GetInstance().GetShowDataTypeResult("Text", e));
    EXPECT_EQ(e[0].kind, "String");  // the value element keeps the primitive as written
}

TEST_F(CatalogueTest, KindsAndFailures) {
    auto& m = Manager::GetInstance();
    // One good value and four difficult entries: a reference to an unknown type, an empty text, a
    // reference to itself and a structure without its member list.
    m.SetDataTypeInfo({{"A", Value("A", "uint8_t")},
                       {"Ref", TypeRef("Ref", "Gone", "Gone")},
                       {"Empty", ""},
                       {"Loop", TypeRef("Loop", "Loop", "Loop")},
                       {"NoSub", R"({"ShortName":"NoSub","Type":"STRUCTURE","IsPlane":"false"})"}});
    // Offers a second text for a stored name. The list count stays at 5 and the uint8_t text is
    // returned afterwards.
    m.SetDataTypeInfo({{"A", Value("A", "uint16_t")}});
    EXPECT_EQ(m.GetJsonString("A"), Value("A", "uint8_t"));  // the first text stays
    EXPECT_TRUE(Logged("TixDatatypeManager jsonList number is 5"));
    EXPECT_EQ(m.GetJsonString("Nope"), "");
    EXPECT_TRUE(Logged("Can't find datatype Nope jsonstring."));

    EXPECT_EQ(m.GetDataTypeInfo(FixedString("F", "4")),
              std::make_pair(std::string("F"), std::string("fixed_string")));
    // The kind is in lower case, so "String" is reported as "string", unlike the show result in
    // the test above, which keeps the spelling.
    EXPECT_EQ(m.GetDataTypeInfo(Value("S", "String")).second, "string");
    EXPECT_EQ(m.GetDataTypeInfo(Struct("S", {})).second, "structure");
    EXPECT_EQ(m.GetDataTypeInfo(Map("M", "A", "A")).second, "associative_map");
    EXPECT_EQ(m.GetDataTypeInfo("not json"), std::make_pair(std::string(), std::string()));
    EXPECT_TRUE(Logged("Parse datatype json for method failed."));
    EXPECT_EQ(m.GetDataTypeInfo(TypeRef("R", "Ref", "Ref")).second, "");
    EXPECT_EQ(m.GetDataTypeInfo(TypeRef("R", "Loop", "Loop")).second,
              "");  // a cycle ends like an unknown name

    // Starts with one element so that a refused call can be told from an empty answer: "Nope"
    // leaves the size at 1, while "NoSub" succeeds and empties the vector.
    std::vector<DataTypeReturnValue> e{DataTypeReturnValue{}};
    EXPECT_FALSE(m.GetShowDataTypeResult("Nope", e));
    EXPECT_EQ(e.size(), 1u);
    EXPECT_FALSE(m.GetShowDataTypeResult("Empty", e));
    EXPECT_TRUE(m.GetShowDataTypeResult("NoSub", e));
    EXPECT_TRUE(e.empty());
    EXPECT_TRUE(m.GetShowDataTypeResult("Ref", e));
    EXPECT_TRUE(e.empty());
    EXPECT_TRUE(m.GetShowDataTypeResult("Loop", e));
    EXPECT_TRUE(e.empty());
    // The failed searches for "Nope" and "Gone" must not have added entries.
    EXPECT_EQ(m.GetDataTypeJsonList().size(), 5u);
}

}  // namespace
}  // namespace test
}  // namespace tix
