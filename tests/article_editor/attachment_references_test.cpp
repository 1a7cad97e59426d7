#include "article_editor/attachment_references.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ae = article_editor;

namespace {

std::string removed(std::string source, std::size_t index) {
  ae::remove_attachment(source, index);
  return source;
}

std::string resized(std::string source, std::size_t index, std::optional<std::uint16_t> width) {
  ae::resize_attachment(source, index, width);
  return source;
}

TEST(RemoveAttachment, DeletesTheFilesReferencesAndRenumbersTheLaterOnes) {
  const std::string source = "Intro ![a](attachment-index:1)\n"
                             "\n"
                             "| pic | note |\n"
                             "| --- | --- |\n"
                             "| ![b](attachment-index:2) | ![a](attachment-index:1) |\n"
                             "\n"
                             "- ![c](attachment-index:3 \"width=300\")\n"
                             "- item\n"
                             "\n"
                             "`![a](attachment-index:2)`\n"
                             "\n"
                             "    ![a](attachment-index:3)\n";
  EXPECT_EQ(removed(source, 0), "Intro \n"
                                "\n"
                                "| pic | note |\n"
                                "| --- | --- |\n"
                                "| ![b](attachment-index:1) |  |\n"
                                "\n"
                                "- ![c](attachment-index:2 \"width=300\")\n"
                                "- item\n"
                                "\n"
                                "`![a](attachment-index:2)`\n"
                                "\n"
                                "    ![a](attachment-index:3)\n");
}

TEST(RemoveAttachment, ReadsTheNumberStrictlyAndRewritesTheWholeImageText) {
  struct Case {
    std::string source;
    std::size_t index;
    std::string after;
  };
  const std::vector<Case> cases = {
      // the label and title name the target too, so they follow it
      {"![attachment-index:3](attachment-index:3 \"attachment-index:3\")", 1,
       "![attachment-index:2](attachment-index:2 \"attachment-index:2\")"},
      // "attachment-index:2" inside "attachment-index:23" is another number
      {"![x attachment-index:23](attachment-index:3)", 0,
       "![x attachment-index:23](attachment-index:2)"},
      {"![a](attachment-index:+1) b", 0, " b"},
      // "+2" and "02" are read as 2 but do not spell "attachment-index:2", so they stay
      {"![a](attachment-index:+2) ![b](attachment-index:02)", 0,
       "![a](attachment-index:+2) ![b](attachment-index:02)"},
      {"![a](attachment-index:2x) ![b](attachment-index:) "
       "![c](attachment-index:99999999999999999999)",
       0,
       "![a](attachment-index:2x) ![b](attachment-index:) "
       "![c](attachment-index:99999999999999999999)"},
      // earlier files stay as they are
      {"![a](attachment-index:1) ![b](attachment-index:2)", 1, "![a](attachment-index:1) "},
      // a reference-style image has no destination of its own: it is skipped
      {"![a][pic]\n\n[pic]: attachment-index:2\n", 0, "![a][pic]\n\n[pic]: attachment-index:2\n"},
      // white space and line feeds around a removed reference stay
      {"a\n\n ![x](attachment-index:1) \n\nb", 0, "a\n\n  \n\nb"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(removed(c.source, c.index), c.after) << c.source;
}

// An image inside another's label is label text: only the outer one is a reference, and edits
// never overlap.
TEST(RemoveAttachment, RewritesANestedImageOnlyThroughItsOuterOne) {
  EXPECT_EQ(removed("![![i](attachment-index:3)](attachment-index:2)", 0),
            "![![i](attachment-index:3)](attachment-index:1)");
  EXPECT_EQ(removed("![![i](attachment-index:2)](attachment-index:1)", 0), "");
}

TEST(ResizeAttachment, RewritesTheWidthWordOfOneFile) {
  struct Case {
    std::string source;
    std::optional<std::uint16_t> width;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"![a](attachment-index:1)", 20, "![a](attachment-index:1 \"width=48\")"},
      {"![a](attachment-index:1)", 5000, "![a](attachment-index:1 \"width=1600\")"},
      {"![a](attachment-index:1 \"width=300\")", std::nullopt, "![a](attachment-index:1)"},
      {"![a](attachment-index:1 \"left width=300 round\")", 400,
       "![a](attachment-index:1 \"left round width=400\")"},
      {"![a](attachment-index:1 'say \"hi\" c:\\\\x')", std::nullopt,
       "![a](attachment-index:1 \"say \\\"hi\\\" c:\\\\x\")"},
      // other files, "+1", "01", code and reference-style images are not this file's references
      {"![b](attachment-index:2) ![c](attachment-index:+1) ![d](attachment-index:01)", 300,
       "![b](attachment-index:2) ![c](attachment-index:+1) ![d](attachment-index:01)"},
      {"`![a](attachment-index:1)`", 300, "`![a](attachment-index:1)`"},
      {"![a][p]\n\n[p]: attachment-index:1\n", 300, "![a][p]\n\n[p]: attachment-index:1\n"},
      // inside a table, every reference of the file
      {"| x | y |\n| - | - |\n| ![a](attachment-index:1) | ![a](attachment-index:1) |\n", 100,
       "| x | y |\n| - | - |\n| ![a](attachment-index:1 \"width=100\") | "
       "![a](attachment-index:1 \"width=100\") |\n"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(resized(c.source, 0, c.width), c.after) << c.source;
}

} // namespace
