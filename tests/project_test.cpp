/*
 * Checks how a window title and the selected text become a MarkContext: the file being edited, its
 * project root, a numbered excerpt, nearby definitions and a project summary. The text helpers are
 * tested straight on strings, mostly through tables of cases. The rest write a small project tree
 * under a temporary home folder and then run detection over it, so files must be on disk before
 * detect() or detect_title() is called. Many of these tests compare a whole MarkContext, which
 * also shows that nothing else was filled in. The last test goes through scan_project_folders,
 * which takes the home from the HOME variable and reports the result as an event.
 */
#include "src/ask/project.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "shell/testing/recording_app.h"
#include "src/util/text.h"
#include "src/util/uuid.h"
#include "tests/support/row_name.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Missing parent folders are made first, so a test can name a deep path directly. Opening the
// stream empties an existing file, which lets a test write the same path twice with new content.
// Binary mode keeps "\r\n" and invalid bytes exactly as given.
void write(const fs::path& path, std::string_view text = "") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string numbered_lines(int count, std::string_view prefix = "line ") {
  std::string text;
  for (int i = 1; i <= count; ++i) text += fmt::format("{}{}\n", prefix, i);
  return text;
}

// A home folder of its own for each test, removed whole afterwards.
class ProjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short: a full path in a title is a file name only below 80 characters.
    root_ = fs::temp_directory_path() / ("twp-" + new_uuid_v4().substr(0, 8));
    // Only the home is made here. The folder outside() comes into being when a test writes into
    // it.
    fs::create_directories(home());
  }
  // Links are removed as links and not followed, so the tests that link folders and files clean up
  // without reaching through them.
  void TearDown() override { fs::remove_all(root_); }

  fs::path home() const { return root_ / "home"; }
  // A sibling of the home, so it is out of the home's reach but still removed together with root_.
  fs::path outside() const { return root_ / "elsewhere"; }

  // detect_project fills the context in place. Taking it by value here leaves the caller's context
  // alone and hands back the filled copy. The candidate folders are derived from the same home
  // that is passed as the boundary.
  MarkContext detect(MarkContext context) {
    const auto candidates = candidate_folders(home());
    detect_project(context, candidates, home());
    return context;
  }
  // Sets just the window and the selection. A result equal to MarkContext{.window = title}
  // therefore means that detection added nothing.
  MarkContext detect_title(std::string title, std::string selection = "") {
    MarkContext context;
    context.window = std::move(title);
    context.selection = std::move(selection);
    return detect(std::move(context));
  }

  fs::path root_;
};

// ---- titles ----

struct TitleCase {
  const char* title;
  // Empty when the title gives no file name.
  const char* file;
};

// GoogleTest finds this by its name and argument type, and prints the title in messages instead of
// the raw bytes of the struct.
void PrintTo(const TitleCase& c, std::ostream* os) {
  *os << c.title;
}

class FileNameFromTitleTest : public ::testing::TestWithParam<TitleCase> {};

TEST_P(FileNameFromTitleTest, TakesTheFileNameTheTitleBeginsWith) {
  EXPECT_EQ(file_name_from_title(GetParam().title), GetParam().file) << GetParam().title;
}

// The rows cover a leading dot mark before the name, three kinds of dash, and a full path returned
// whole. A first part without an extension, starting with a dot or containing a space gives an
// empty result.
INSTANTIATE_TEST_SUITE_P(
    Titles, FileNameFromTitleTest,
    ::testing::Values(TitleCase{"main.rs — shop — Visual Studio Code", "main.rs"},
                      TitleCase{"● app.ts - web - Visual Studio Code", "app.ts"},
                      TitleCase{"• notes.md – Editor", "notes.md"},
                      TitleCase{"Inbox - Outlook", ""}, TitleCase{"README — docs", ""},
                      TitleCase{".env - shop", ""}, TitleCase{"my file.txt - Editor", ""},
                      TitleCase{"/home/ada/shop/src/main.rs - Editor",
                                "/home/ada/shop/src/main.rs"},
                      TitleCase{"", ""}),
    tw_test::RowName());

TEST(FileNameFromTitle, AFirstPartOf80CharactersIsNotAFileName) {
  const std::string long_name = std::string(75, 'a') + ".txt";  // 79 characters
  EXPECT_EQ(file_name_from_title(long_name + " - Editor"), long_name);
  // One more character makes 80, the first length that is refused.
  EXPECT_EQ(file_name_from_title("a" + long_name + " - Editor"), "");
}

// A dash separates only with a space on each side, so "a-b" stays whole. The empty part before " -
// x" is kept, so the later parts hold their positions.
TEST(SplitTitle, SplitsAtEachDashKindInTurnKeepingEmptyParts) {
  EXPECT_THAT(split_title("a — b – c - d"), ElementsAre("a", "b", "c", "d"));
  EXPECT_THAT(split_title(" - x"), ElementsAre("", "x"));
  EXPECT_THAT(split_title("a-b"), ElementsAre("a-b"));
}

// ---- the label and the shortened text ----

struct LabelCase {
  // Becomes the test's name through the lambda below, so it must be unique and made of letters,
  // digits and underscores.
  const char* name;
  MarkContext context;
  const char* label;
};

class LabelTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(LabelTest, TellsAppFileSelectionAndProject) {
  EXPECT_EQ(mark_context_label(GetParam().context), GetParam().label);
}

// The file wins over the window title, which is shown when there is no file and it differs from
// the app. Two line breaks in "a\nb\nc" count as 3 lines, while a single line reads just
// "selection". The window is cut at 40 characters without a mark, and a slash at the end of the
// root does not hide the folder's name.
INSTANTIATE_TEST_SUITE_P(
    Labels, LabelTest,
    ::testing::Values(
        LabelCase{"nothing", {}, ""},
        LabelCase{"everything",
                  {.app = "Visual Studio Code",
                   .window = "main.rs — shop",
                   .file = "/home/ada/shop/src/main.rs",
                   .selection = "a\nb\nc",
                   .project_root = "/home/ada/shop/"},
                  "Visual Studio Code · main.rs · 3 lines selected · project shop"},
        LabelCase{"window_when_no_file",
                  {.app = "Firefox", .window = "A page title", .selection = "one line"},
                  "Firefox · A page title · selection"},
        LabelCase{"window_same_as_app_left_out", {.app = "Notes", .window = "Notes"}, "Notes"},
        LabelCase{"window_cut_to_40",
                  {.window = "0123456789012345678901234567890123456789 and more"},
                  "0123456789012345678901234567890123456789"},
        LabelCase{"backslash_paths",
                  {.file = "C:\\src\\app.ts", .project_root = "C:\\src"},
                  "app.ts · project src"}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit counts characters, not bytes: "ééé" takes six bytes in UTF-8, and a limit of 2 keeps
// four of them. The mark comes on top of the limit, so a cut text is two characters longer than
// the limit. A text of exactly the limit stays unmarked.
TEST(ShortenText, CutsAtCharactersAndMarksTheCut) {
  EXPECT_EQ(shorten_text("abc", 3), "abc");
  EXPECT_EQ(shorten_text("abcd", 3), "abc\n…");
  EXPECT_EQ(shorten_text("ééé", 2), "éé\n…");
  EXPECT_EQ(shorten_text("", 0), "");
}

// ---- names and definitions ----

TEST(CodeNames, KeepsNamesThatLookLikeCode) {
  // Plain lower-case words such as "let", "total" and "items" are dropped. Inner capitals, all
  // capitals or an underscore keep a name, in the order of the text.
  EXPECT_THAT(code_names("let total = computeTax(items, TAXRATE, order_id, maxItems)"),
              ElementsAre("computeTax", "TAXRATE", "order_id", "maxItems"));
  // Common type names are dropped in spite of their capital, and so is a word that begins with a
  // digit.
  EXPECT_THAT(code_names("String Self Value value_x9 9abc_d _private_x"),
              ElementsAre("value_x9", "_private_x"));
  EXPECT_THAT(code_names("FooBar FooBar"), ElementsAre("FooBar"));  // once
  std::string many;
  for (int i = 0; i < 20; ++i) many += fmt::format("Name{} ", i);
  // Twenty different names go in, and the list stops at twelve.
  EXPECT_EQ(code_names(many).size(), 12u);
}

struct DefinitionCase {
  const char* line;
  const char* name;
  bool defines;
};

void PrintTo(const DefinitionCase& c, std::ostream* os) {
  *os << c.line;
}

class DefinesNameTest : public ::testing::TestWithParam<DefinitionCase> {};

TEST_P(DefinesNameTest, MatchesModifiersKeywordAndName) {
  EXPECT_EQ(defines_name(GetParam().line, GetParam().name), GetParam().defines) << GetParam().line;
}

// Modifiers such as "export default", "pub(crate)" and "async" may come before the keyword. The
// name must match whole, so renderCardList does not define renderCard. A use after "return", a
// keyword with no name after it, and a modifier with no keyword are not definitions.
INSTANTIATE_TEST_SUITE_P(
    Lines, DefinesNameTest,
    ::testing::Values(DefinitionCase{"export default function renderCard(props) {", "renderCard",
                                     true},
                      DefinitionCase{"function renderCardList() {", "renderCard", false},
                      DefinitionCase{"pub(crate) struct Order_Line {", "Order_Line", true},
                      DefinitionCase{"  pub async fn computeTax(x: u8)", "computeTax", true},
                      DefinitionCase{"class TaxRate:", "TaxRate", true},
                      DefinitionCase{"const maxItems = 3", "maxItems", true},
                      DefinitionCase{"return computeTax(x)", "computeTax", false},
                      DefinitionCase{"function", "computeTax", false},
                      DefinitionCase{"export computeTax", "computeTax", false}),
    tw_test::RowName());

// ---- the walk and the reading ----

TEST_F(ProjectTest, WalkVisitsFilesInNameOrderSkippingLinksHiddenAndBuildFolders) {
  const auto p = home() / "p";
  for (auto file : {"b.rs", "a.rs", "src/z.rs", "src/c/d.rs", ".hidden/x.rs", "node_modules/m.js",
                    "target/t.rs", "build/b.rs"})
    write(p / file);
  // Both links lead to files that the walk also meets directly. Following them would add entries
  // to the expected list.
  fs::create_symlink(p / "a.rs", p / "link.rs");
  fs::create_directory_symlink(p / "src", p / "linked_src");
  std::vector<std::string> seen;
  // True means that the walk ran to its end without the callback asking to stop.
  EXPECT_TRUE(walk_project(p, [&](const fs::path& file) {
    seen.push_back(file.lexically_relative(p).string());
    return Walk::Continue;
  }));
  // Names are ordered within each folder, and a subfolder is entered at its place in that order:
  // "c" comes before "z.rs", so src/c/d.rs precedes src/z.rs.
  EXPECT_THAT(seen, ElementsAre("a.rs", "b.rs", "src/c/d.rs", "src/z.rs"));

  std::size_t visits = 0;
  // Four files could be visited. Stopping at the third must end the walk in the nested folders as
  // well, and the result turns false.
  EXPECT_FALSE(walk_project(
      p, [&](const fs::path&) { return ++visits == 3 ? Walk::Stop : Walk::Continue; }));
  EXPECT_EQ(visits, 3u);
  // A missing folder counts as a finished walk. Had the callback been called, its Stop would have
  // made the result false.
  EXPECT_TRUE(walk_project(p / "missing", [](const fs::path&) { return Walk::Stop; }));
}

TEST_F(ProjectTest, ReadsOnlySmallValidTextOfRegularFiles) {
  write(home() / "small.txt", std::string(511'999, 'a'));
  // The size limit is exclusive: 511,999 bytes are read and 512,000 are refused.
  write(home() / "large.txt", std::string(512'000, 'a'));
  // A lone 0xE9 byte is "é" in Latin-1 but is not valid UTF-8.
  write(home() / "latin1.txt", "caf\xe9");
  ASSERT_EQ(::mkfifo((home() / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(read_small_text(home() / "small.txt").value().size(), 511'999u);
  EXPECT_FALSE(read_small_text(home() / "large.txt"));
  EXPECT_FALSE(read_small_text(home() / "latin1.txt"));
  EXPECT_FALSE(read_small_text(home() / "pipe"));  // and does not wait for a writer
  EXPECT_FALSE(read_small_text(home()));
  EXPECT_FALSE(read_small_text(home() / "missing.txt"));
}

TEST(CandidateFolders, AreTheUsualFoldersUnderTheHomeAndNoneWithoutIt) {
  // The test creates none of these folders and still expects twelve, in a fixed order from first
  // to last.
  const auto folders = candidate_folders(fs::path("/home/ada"));
  ASSERT_EQ(folders.size(), 12u);
  EXPECT_EQ(folders.front(), "/home/ada/Desktop");
  EXPECT_EQ(folders.back(), "/home/ada/source/repos");
  EXPECT_TRUE(candidate_folders(std::nullopt).empty());
}

// ---- finding the file and its root ----

TEST_F(ProjectTest, FindsTheFileOfTheTitleInTheProjectFolderAndItsGitRoot) {
  const auto shop = home() / "Projects" / "shop";
  // An empty HEAD is enough, since it is the presence of .git that marks the root.
  write(shop / ".git" / "HEAD");
  write(shop / "src" / "main.rs", "fn main() {}\n");
  const auto context = detect_title("main.rs — shop — Visual Studio Code");
  EXPECT_EQ(context.file, (shop / "src" / "main.rs").string());
  EXPECT_EQ(context.project_root, shop.string());
  // The excerpt is the line number, two spaces and the text, without the file's last line feed.
  EXPECT_EQ(context.file_excerpt, "1  fn main() {}");
}

TEST_F(ProjectTest, FindsAProjectFolderOneLevelDownIgnoringCase) {
  // "clients" sits between the candidate folder and the project, and the title spells the project
  // in capitals. The results must carry the name as it is on disk.
  const auto shop = home() / "code" / "clients" / "Shop";
  write(shop / "go.mod", "module shop\n");
  write(shop / "cmd" / "server.go", "package main\n");
  const auto context = detect_title("server.go - SHOP - Editor");
  EXPECT_EQ(context.file, (shop / "cmd" / "server.go").string());
  EXPECT_EQ(context.project_root, shop.string());
}

TEST_F(ProjectTest, NoProjectNameOrNoFileFindsNothing) {
  write(home() / "Projects" / "shop" / ".git" / "HEAD");
  write(home() / "Projects" / "shop" / "main.rs");
  // Without a second part in the title there is no project to look in, even though a matching
  // main.rs exists.
  EXPECT_EQ(detect_title("main.rs"), MarkContext{.window = "main.rs"});
  // Two spaces between the dashes make an empty second part, which must not match a folder.
  EXPECT_EQ(detect_title("main.rs —  — Code"), MarkContext{.window = "main.rs —  — Code"});
  // The project exists here but the file does not, so the root is not reported either.
  EXPECT_EQ(detect_title("other.rs — shop — Code"),
            MarkContext{.window = "other.rs — shop — Code"});
}

class RootMarkerTest : public ProjectTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RootMarkerTest, EachMarkerMakesItsFolderTheRoot) {
  const auto project = home() / "Projects" / "tool";
  write(project / GetParam() / "x");  // a folder named like the marker counts too
  // The file lies two folders below the marker, so the root is found by climbing from core through
  // lib to tool.
  write(project / "lib" / "core" / "util.py", "x = 1\n");
  const auto context = detect_title("util.py - tool - Editor");
  EXPECT_EQ(context.project_root, project.string());
}

INSTANTIATE_TEST_SUITE_P(Markers, RootMarkerTest,
                         ::testing::Values(".git", "package.json", "Cargo.toml", "Package.swift",
                                           "go.mod", "pyproject.toml", "setup.py",
                                           "requirements.txt", "pom.xml", "build.gradle",
                                           "build.gradle.kts", "Gemfile", "composer.json",
                                           "pubspec.yaml", "mix.exs", "Tool.xcodeproj"),
                         tw_test::RowName());

// The climb goes on past a nearer marker to look for .git. In mono one folder without a marker,
// packages, lies between web and .git, so mono is the root. In deep there are two, packages and a,
// so the climb ends and web stays the root.
TEST_F(ProjectTest, GitAboveOneMarkerlessFolderWinsTwoEndTheWalk) {
  const auto mono = home() / "Projects" / "mono";
  write(mono / ".git" / "HEAD");
  write(mono / "packages" / "web" / "package.json", "{}");
  write(mono / "packages" / "web" / "src" / "app.ts", "export const a = 1;\n");
  EXPECT_EQ(detect_title("app.ts - mono - Code").project_root, mono.string());

  const auto deep = home() / "Projects" / "deep";
  write(deep / ".git" / "HEAD");
  write(deep / "a" / "packages" / "web" / "package.json", "{}");
  write(deep / "a" / "packages" / "web" / "src" / "app.ts", "export const a = 1;\n");
  EXPECT_EQ(detect_title("app.ts - deep - Code").project_root,
            (deep / "a" / "packages" / "web").string());
}

TEST_F(ProjectTest, TheWalkUpStopsAtTheHomeFolder) {
  // This .git would make the whole home a project if the climb included the home itself.
  write(home() / ".git" / "HEAD");
  write(home() / "Projects" / "loose" / "notes.py", "x = 1\n");
  const auto context = detect_title("notes.py - loose - Editor");
  EXPECT_EQ(context.file, (home() / "Projects" / "loose" / "notes.py").string());
  EXPECT_EQ(context.project_root, "");
  EXPECT_EQ(context.file_excerpt, "");  // no root, nothing read
}

// ---- a file named by its full path ----

TEST_F(ProjectTest, AFullPathInsideTheHomeAndAProjectIsRead) {
  const auto app = home() / "work" / "app";
  write(app / "Cargo.toml", "[package]\nname = \"app\"\n");
  write(app / "src" / "lib.rs", "pub fn run() {}\n");
  // The title has no project name; the path alone leads to the file, and Cargo.toml above it gives
  // the root that reading requires.
  const auto context = detect_title((app / "src" / "lib.rs").string() + " - Editor");
  EXPECT_EQ(context.project_root, app.string());
  EXPECT_EQ(context.file_excerpt, "1  pub fn run() {}");
}

TEST_F(ProjectTest, AFullPathOutsideTheHomeIsNeverRead) {
  const auto app = outside() / "app";
  write(app / ".git" / "HEAD");
  write(app / "secret.rs", "let key = 1;\n");
  const auto title = (app / "secret.rs").string() + " - Editor";
  // Not even the file field is set, although the folder has a .git and would count as a project
  // inside the home.
  EXPECT_EQ(detect_title(title), MarkContext{.window = title});
}

TEST_F(ProjectTest, AFullPathThroughALinkThatLeadsOutIsNeverRead) {
  write(outside() / "app" / ".git" / "HEAD");
  write(outside() / "app" / "secret.rs", "let key = 1;\n");
  // The path in the title begins with the home, so comparing its text would accept it. The place
  // the link leads to has to decide.
  fs::create_directory_symlink(outside() / "app", home() / "app");
  const auto title = (home() / "app" / "secret.rs").string() + " - Editor";
  EXPECT_EQ(detect_title(title), MarkContext{.window = title});
}

TEST_F(ProjectTest, AFullPathInsideTheHomeButInNoProjectIsNotRead) {
  write(home() / "Documents" / "letter.txt", "Dear Ada\n");
  const auto context = detect_title((home() / "Documents" / "letter.txt").string() + " - Editor");
  // The path is inside the home, but without a project root no content may appear in the context.
  EXPECT_EQ(context.project_root, "");
  EXPECT_EQ(context.file_excerpt, "");
}

TEST_F(ProjectTest, WithoutAHomeNothingIsSearchedAndNoFullPathIsRead) {
  const auto app = home() / "work" / "app";
  write(app / ".git" / "HEAD");
  write(app / "main.rs", "fn main() {}\n");
  MarkContext context{.window = (app / "main.rs").string() + " - Editor"};
  // Copied beforehand because detect_project changes the context in place.
  const auto expected = context;
  detect_project(context, candidate_folders(std::nullopt), std::nullopt);
  EXPECT_EQ(context, expected);
}

// ---- the excerpt ----

TEST_F(ProjectTest, TheExcerptIsThirtyLinesEachSideOfTheSelection) {
  const auto p = home() / "Projects" / "big";
  write(p / ".git" / "HEAD");
  write(p / "big.py", numbered_lines(200));
  const auto context = detect_title("big.py - big - Editor", "\n  line 100\nline 101");
  // The selection starts at file line 100 (index 99); two line breaks in it.
  EXPECT_TRUE(context.file_excerpt.starts_with("70  line 70\n71  line 71")) << context.file_excerpt;
  EXPECT_TRUE(context.file_excerpt.ends_with("\n132  line 132"));
}

TEST_F(ProjectTest, AShortSelectionGivesTheFirstLinesOfTheFile) {
  const auto p = home() / "Projects" / "big";
  write(p / ".git" / "HEAD");
  write(p / "big.py", numbered_lines(200));
  const auto context = detect_title("big.py - big - Editor", "ab\ncd");
  // 31 lines plus one for the selection's line break.
  EXPECT_TRUE(context.file_excerpt.starts_with("1  line 1\n"));
  EXPECT_TRUE(context.file_excerpt.ends_with("\n32  line 32"));
}

TEST_F(ProjectTest, ExcerptLinesAreCutAndTheExcerptStopsAtItsLimit) {
  const auto p = home() / "Projects" / "wide";
  write(p / ".git" / "HEAD");
  std::string file;
  // With no selection, 31 lines would be wanted, so sixty long lines make the character limit bind
  // first.
  for (int i = 0; i < 60; ++i) file += std::string(300, 'x') + "\r\n";
  write(p / "wide.js", file);
  const auto context = detect_title("wide.js - wide - Editor");
  // Each line: number, two spaces, 220 characters and a line feed; 4,500 characters hold 20.
  EXPECT_EQ(context.file_excerpt.find('\r'), std::string::npos);
  EXPECT_TRUE(context.file_excerpt.starts_with("1  " + std::string(220, 'x') + "\n2  "));
  EXPECT_TRUE(context.file_excerpt.ends_with("\n20  " + std::string(220, 'x')));
}

// ---- the definitions ----

TEST_F(ProjectTest, FindsDefinitionsOfTheSelectedNamesNearestFirst) {
  const auto p = home() / "Projects" / "shop";
  write(p / "package.json", R"({"name": "shop"})");
  write(p / "src" / "cart.ts", "const total = computeTax(items, TAXRATE);\n");
  write(p / "lib" / "tax.ts", "// rules\nexport function computeTax(items) {\n  return 1;\n}\n");
  write(p / "src" / "rate.js", "export const TAXRATE = 0.2;\n");
  write(p / "src" / "rate.ts", "// not here\n\nexport const TAXRATE = 0.25;\n");
  const auto context =
      detect_title("cart.ts - shop - Code", "const total = computeTax(items, TAXRATE);");
  ASSERT_EQ(context.definitions.size(), 2u);
  // src/rate.ts (same folder, same extension) comes before src/rate.js and lib/tax.ts.
  EXPECT_EQ(context.definitions[0], (Definition{"src/rate.ts", "export const TAXRATE = 0.25;", 3}));
  // computeTax comes first in the selection but second here, so closeness to the open file sets
  // the order, not the order of the names. The code starts at the defining line, leaving out the
  // comment above it.
  EXPECT_EQ(context.definitions[1],
            (Definition{"lib/tax.ts", "export function computeTax(items) {\n  return 1;\n}", 2}));
}

TEST_F(ProjectTest, DefinitionsAreAtMostFourOf22LinesEach) {
  const auto p = home() / "Projects" / "many";
  write(p / ".git" / "HEAD");
  std::string selection, defs;
  for (int i = 0; i < 6; ++i) {
    selection += fmt::format("Name{}X ", i);
    // Each class takes 1 + 30 + 1 = 32 lines, more than the 22 that are kept. 22 lines have 21
    // line breaks between them, the count checked below.
    defs += fmt::format("class Name{}X {{\n{}}}\n", i, numbered_lines(30, "  x"));
  }
  write(p / "main.py", selection);
  write(p / "defs.py", defs);
  const auto context = detect_title("main.py - many - Editor", selection);
  ASSERT_EQ(context.definitions.size(), 4u);
  for (const auto& definition : context.definitions)
    EXPECT_EQ(std::count(definition.code.begin(), definition.code.end(), '\n'), 21);
}

// ---- the summary ----

TEST_F(ProjectTest, SummaryOfReadmePackageJsonAndManifests) {
  const auto p = home() / "Projects" / "full";
  write(p / ".git" / "HEAD");
  write(p / "main.go", "package main\n");
  write(p / "README.md", numbered_lines(40, "readme "));
  std::string deps;
  // Writes fourteen dependencies from n down to a. The summary must list them in alphabetical
  // order and stop after twelve, at l.
  for (char c = 'n'; c >= 'a'; --c) deps += fmt::format("\"{}\": \"1\",", c);
  // Drops the comma after the last entry, which would make the JSON invalid.
  deps.pop_back();
  write(p / "package.json",
        R"({"name": "full", "description": "A shop", "dependencies": {)" + deps + "}}");
  write(p / "go.mod", numbered_lines(25, "go "));
  const auto summary = detect_title("main.go - full - Editor").project_summary;
  std::string readme;
  for (int i = 1; i <= 28; ++i) readme += fmt::format("readme {}{}", i, i < 28 ? "\n" : "");
  std::string go;
  for (int i = 1; i <= 20; ++i) go += fmt::format("go {}{}", i, i < 20 ? "\n" : "");
  // The readme comes first and without a heading, cut from 40 lines to 28. The package line and
  // the go.mod part, cut from 25 lines to 20, follow after blank lines.
  EXPECT_EQ(summary, readme +
                         "\n\npackage.json: full — A shop; uses a, b, c, d, e, f, g, h, i, j, "
                         "k, l\n\ngo.mod:\n" +
                         go);
}

// The limits for one manifest: how many lines are taken from its start, and how many characters of
// those are kept.
struct ManifestCase {
  const char* file;
  std::size_t lines;
  std::size_t characters;
};

void PrintTo(const ManifestCase& c, std::ostream* os) {
  *os << c.file;
}

class ManifestTest : public ProjectTest, public ::testing::WithParamInterface<ManifestCase> {};

TEST_P(ManifestTest, TakesTheListedLinesAndCharacters) {
  const auto p = home() / "Projects" / "m";
  write(p / ".git" / "HEAD");
  write(p / "main.py", "x = 1\n");
  // Short lines: the line limit binds.
  write(p / GetParam().file, numbered_lines(100, "k"));
  std::string lines;
  for (std::size_t i = 1; i <= GetParam().lines; ++i)
    lines += fmt::format("k{}{}", i, i < GetParam().lines ? "\n" : "");
  // Even 40 of these short lines stay under 200 characters, far below the smallest limit of 500,
  // so shorten_text leaves the expected text as it is.
  EXPECT_EQ(detect_title("main.py - m - Editor").project_summary,
            fmt::format("{}:\n{}", GetParam().file, shorten_text(lines, GetParam().characters)));
  // Long lines: the character limit binds.
  write(p / GetParam().file, std::string(5000, 'z'));
  // The file now holds a single line of 5,000 characters, so the line limit has no effect and the
  // cut is marked. Detecting again must pick up the new content.
  EXPECT_EQ(detect_title("main.py - m - Editor").project_summary,
            fmt::format("{}:\n{}\n…", GetParam().file, std::string(GetParam().characters, 'z')));
}

INSTANTIATE_TEST_SUITE_P(Manifests, ManifestTest,
                         ::testing::Values(ManifestCase{"Cargo.toml", 24, 800},
                                           ManifestCase{"Package.swift", 40, 600},
                                           ManifestCase{"go.mod", 20, 500},
                                           ManifestCase{"pyproject.toml", 30, 700}),
                         tw_test::RowName());

TEST_F(ProjectTest, SummaryPartsOfOddPackageFilesAndTheOverallLimit) {
  const auto p = home() / "Projects" / "odd";
  write(p / ".git" / "HEAD");
  write(p / "main.js", "x\n");
  // A name that is not a string is left blank, a missing description adds no dash, and an empty
  // dependency list still leaves "uses ".
  write(p / "package.json", R"({"name": 3, "dependencies": {}})");
  EXPECT_EQ(detect_title("main.js - odd - Editor").project_summary, "package.json: ; uses ");
  // A package file that does not parse adds nothing, not even its heading.
  write(p / "package.json", "{not json");
  EXPECT_EQ(detect_title("main.js - odd - Editor").project_summary, "");
  write(p / "readme.md", std::string(1500, 'r'));
  write(p / "pyproject.toml", std::string(900, 'p'));
  write(p / "Cargo.toml", std::string(900, 'c'));
  const auto summary = detect_title("main.js - odd - Editor").project_summary;
  EXPECT_EQ(scalar_count(summary), 2000u + 2);
  EXPECT_TRUE(summary.starts_with(std::string(1200, 'r') + "\n…\n\nCargo.toml:\n"));
}

TEST_F(ProjectTest, ASummaryFileLinkedOutOfTheProjectIsNotRead) {
  const auto p = home() / "Projects" / "linked";
  write(p / ".git" / "HEAD");
  write(p / "main.rs", "fn main() {}\n");
  write(outside() / "private.txt", "private words");
  fs::create_symlink(outside() / "private.txt", p / "README.md");
  write(p / "docs" / "intro.md", "intro words");
  // A link is no obstacle in itself: README.md is passed over because its target is outside the
  // project, while readme.md is read because its target is inside.
  fs::create_symlink(p / "docs" / "intro.md", p / "readme.md");
  EXPECT_EQ(detect_title("main.rs - linked - Editor").project_summary, "intro words");
}

// ---- the scan ----

TEST_F(ProjectTest, TheScanSearchesTheHomeAndTellsTheMarkPage) {
  const auto shop = home() / "Projects" / "shop";
  write(shop / ".git" / "HEAD");
  write(shop / "src" / "main.rs", "fn main() {}\n");
  const char* saved = std::getenv("HOME");
  // Copied into a string because the pointer from getenv may stop being valid once HOME is
  // changed.
  const std::string saved_home = saved ? saved : "";
  ::setenv("HOME", home().c_str(), 1);
  shell::testing::RecordingApp app;
  const auto context = scan_project_folders(
      app, {.app = "Visual Studio Code", .window = "main.rs — shop — Visual Studio Code"});
  // Restored before the checks, since a failing ASSERT_EQ leaves the test at once. If HOME was not
  // set before, it is unset again rather than left empty.
  saved ? ::setenv("HOME", saved_home.c_str(), 1) : ::unsetenv("HOME");
  EXPECT_EQ(context.project_root, shop.string());
  const auto events = app.events_named("mark-context");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "mark");
  // The payload is the label of the finished context: the file name has taken the place of the
  // window title that was passed in.
  EXPECT_EQ(events[0].payload, "Visual Studio Code · main.rs · project shop");

  // Forgets the first scan's event, so the check below concerns the second scan alone.
  app.clear_events();
  (void)scan_project_folders(app, {.window = "Inbox - Outlook"});
  // A title without a file name finds nothing, and then no event is sent, rather than one with an
  // unchanged label.
  EXPECT_TRUE(app.events_named("mark-context").empty());
}

}  // namespace
}  // namespace tw
