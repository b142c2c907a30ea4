// The plug-in's help text: the module's hard line breaks go, so that GTK
// wraps whole paragraphs, and GIMP's colours are named where the module
// names its own.
#include <gtest/gtest.h>

#include <string>

#include "plugins/gimp/help_text.h"
#include "interface/fxapi.h"
#include "resources/resource.h"

namespace {

// Both tests compare against this exact sentence, so a change to its wording in the help text must
// be made here too.
const char kGimpColours[] =
    "In GIMP, the foreground colour draws the dark strokes and the background colour the light ones.";

// A single break and the blanks on both sides of it become one space: two blanks, a break and
// three blanks between "pen" and "strokes" shrink to one. Breaks with nothing but blanks between
// them become one empty line, and those at either end vanish. The colour sentence follows the
// paragraph that holds its phrase, after one line break, even when more paragraphs come later.
TEST(GimpHelpText, LinesOfAParagraphAreJoined) {
    const struct {
        const char* name;
        const char* module;
        // A std::string, because two expected texts are joined with kGimpColours at run time.
        std::string shown;
    } cases[] = {
        {"lines ending in a blank", "short pen \nstrokes. To change", "short pen strokes. To change"},
        {"lines ending without one", "short pen\nstrokes.", "short pen strokes."},
        {"blanks on both sides", "pen  \n   strokes", "pen strokes"},
        {"Windows line ends", "pen\r\nstrokes", "pen strokes"},
        {"two paragraphs", "One\nparagraph.\n\nAnother \none.", "One paragraph.\n\nAnother one."},
        {"blank lines between them", "One.\n \n\n\nTwo.", "One.\n\nTwo."},
        {"line breaks at either end", "\n\nOnly.\n\n", "Only."},
        {"one line", "Only one line.", "Only one line."},
        {"nothing", "", ""},
        {"the colour phrase across lines", "The active color is \napplied with the pen strokes.",
         std::string("The active color is applied with the pen strokes.\n") + kGimpColours},
        {"the colour phrase in the first paragraph", "The active color is applied.\n\nMore.",
         std::string("The active color is applied.\n") + kGimpColours + "\n\nMore."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReflowedHelpText(c.module), c.shown);
    }
}

// The module's own string: one paragraph, as its sentences read, with the
// line about GIMP's colours after it.
TEST(GimpHelpText, TheModulesTextReadsAsOneParagraph) {
    char module[4096];
    // The null instance reads the string table of the running test program, so IDS_TITLE_HELP must
    // be linked into it; a result of 0 means no string was loaded.
    ASSERT_GT(LoadStringA(nullptr, IDS_TITLE_HELP, module, sizeof module), 0);
    // Without a break in the source text, the comparison below would pass without showing that
    // lines are joined.
    ASSERT_NE(std::string(module).find('\n'), std::string::npos) << "the module's text has no line breaks";
    EXPECT_EQ(PlugInHelpText(),
              "The Scrivelle effect redraws the image with a series of short pen strokes. To change the "
              "stroke direction, click a direction button in the Direction area. To adjust the stroke "
              "length, drag the Stroke Length slider. To change the brightness, drag the Brightness "
              "slider. The active color is applied with the pen strokes.\n" +
                  std::string(kGimpColours));
}

}  // namespace
