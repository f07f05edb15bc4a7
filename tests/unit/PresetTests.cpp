// Preset folder, list, saving and loading, with HOME in a temporary folder.

#include "EditorTestAccess.h"

#include <cstdlib>

using namespace spindrel::test;
using Access = EditorTestAccess;

namespace
{
// HOME is pointed at a new temporary folder for each test, so the editor's preset folder lands
// inside it and is deleted afterwards.
struct PresetFixture : public ::testing::Test
{
    void SetUp() override
    {
        previousHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
        home = std::make_unique<juce::TemporaryFile>();
        home->getFile().createDirectory();
        // setenv changes HOME for the whole process. folder is derived from the same path, so it
        // names where the editor should look.
        setenv ("HOME", home->getFile().getFullPathName().toRawUTF8(), 1);
        folder = home->getFile().getChildFile (".config/Audio/Presets/Tolvanik/Spindrel");
        processor = makeProcessor();
    }

    void TearDown() override
    {
        // The editor is destroyed before the processor it was opened on. Both go before the folder
        // is deleted and HOME is restored.
        editor.reset();
        processor.reset();
        home->getFile().deleteRecursively();
        setenv ("HOME", previousHome.toRawUTF8(), 1);
    }

    // Opening the editor creates the preset folder and fills the combo. Stopping its timer leaves
    // the readout ticks to the tests.
    SpindrelAudioProcessorEditor& open()
    {
        editor = std::make_unique<OpenEditor> (*processor);
        Access::stopTimer (**editor);
        return **editor;
    }

    // Returns every item text, including the leading save item.
    juce::StringArray comboItems()
    {
        juce::StringArray items;
        auto& combo = Access::presetCombo (**editor);

        for (int i = 0; i < combo.getNumItems(); ++i)
            items.add (combo.getItemText (i));

        return items;
    }

    // Returns the text shown when no item is selected, which is where the current preset name
    // appears.
    juce::String comboText() { return Access::presetCombo (**editor).getTextWhenNothingSelected(); }

    // A failed ASSERT here returns only from this helper, so the calling test carries on.
    void writePreset (const juce::String& name, const juce::String& content)
    {
        ASSERT_TRUE (folder.createDirectory());
        ASSERT_TRUE (folder.getChildFile (name + ".preset").replaceWithText (content));
    }

    // Collects raw values of every ranged parameter by ID. Comparing two such maps checks all
    // parameters at once.
    std::map<juce::String, float> parameterValues()
    {
        std::map<juce::String, float> values;

        for (auto* p : processor->getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                values[ranged->getParameterID()] = rawValue (*processor, ranged->getParameterID().toRawUTF8());

        return values;
    }

    juce::String previousHome;
    std::unique_ptr<juce::TemporaryFile> home;
    juce::File folder;
    std::unique_ptr<SpindrelAudioProcessor> processor;
    std::unique_ptr<OpenEditor> editor;
};

// Fifteen values, matching the fifteen PARAM elements a saved file holds.
const std::pair<const char*, float> nonDefaultValues[] = {
    { "amount", 80.0f }, { "anticlash", 70.0f }, { "attack", 30.0f }, { "release", 200.0f }, { "lowfreq", 100.0f },
    { "highfreq", 5000.0f }, { "smoothing", 50.0f }, { "contrast", -40.0f }, { "tremolo", 1.0f }, { "mix", 90.0f },
    { "bypass", 1.0f }, { "sidechain", 1.0f }, { "mid", 0.0f }, { "side", 0.0f }, { "preserveEQ", 0.0f },
};
} // namespace

TEST_F (PresetFixture, FolderIsCreatedUnderTheUsersApplicationData)
{
    auto& e = open();
    EXPECT_EQ (Access::presetFolder (e), folder);
    EXPECT_TRUE (folder.isDirectory());
}

TEST_F (PresetFixture, FallsBackToTheBaseFolderWhenTheProductFolderCannotBeMade)
{
    // A file where the maker's folder should be: the product folder cannot be created below it.
    const auto base = folder.getParentDirectory().getParentDirectory();
    // The expected fallback is two levels up, the Presets folder itself.
    ASSERT_TRUE (base.createDirectory());
    ASSERT_TRUE (base.getChildFile ("Tolvanik").replaceWithText ("not a folder"));

    EXPECT_EQ (Access::presetFolder (open()), base);
}

TEST_F (PresetFixture, ListsPresetFilesInNaturalOrderOnly)
{
    // The names test natural order (2 before 10), case-insensitive sorting (alpha first) and a dot
    // inside a name that must be kept.
    for (auto name : { "Preset 10", "Preset 2", "Drums.Loud", "alpha" })
        writePreset (name, "<PARAMETERS/>");

    // A file of another type and a preset inside a subfolder must both stay off the list.
    folder.getChildFile ("notes.txt").replaceWithText ("x");
    folder.getChildFile ("Sub").createDirectory();
    folder.getChildFile ("Sub/Hidden.preset").replaceWithText ("<PARAMETERS/>");

    open();
    EXPECT_EQ (comboItems(), (juce::StringArray { "Save as or Delete...", "alpha", "Drums.Loud", "Preset 2", "Preset 10" }));
    // IDs are the index plus one. The save item is at index 0, so the first preset has ID 2.
    EXPECT_EQ (Access::presetCombo (**editor).getItemId (1), 2);
    EXPECT_EQ (Access::presetCombo (**editor).getItemId (4), 5);
}

TEST_F (PresetFixture, EmptyFolderListsOnlyTheSaveItem)
{
    open();
    EXPECT_EQ (comboItems(), juce::StringArray { "Save as or Delete..." });
    // With nothing saved or loaded, the display shows the processor's initial name.
    EXPECT_EQ (comboText(), "1. Default");
}

TEST_F (PresetFixture, SaveAndLoadRoundTripAllFifteenValues)
{
    auto& e = open();

    for (auto [id, value] : nonDefaultValues)
        setParameter (*processor, id, value);

    const auto saved = parameterValues();
    // Only the chosen name counts: the file goes into the preset folder whatever directory was
    // picked.
    Access::savePreset (e, juce::File ("/somewhere/else/Mine.preset"));

    EXPECT_TRUE (folder.getChildFile ("Mine.preset").existsAsFile()) << "always written into the preset folder";
    EXPECT_EQ (processor->currentPresetName, "Mine");
    EXPECT_EQ (comboText(), "Mine");
    EXPECT_TRUE (comboItems().contains ("Mine"));

    // Every parameter is reset to its default, so the load must restore each value.
    for (auto* p : processor->getParameters())
        p->setValueNotifyingHost (p->getDefaultValue());

    Access::loadPreset (e, "Mine");
    EXPECT_EQ (parameterValues(), saved);
    EXPECT_EQ (processor->currentPresetName, "Mine");
    EXPECT_EQ (comboText(), "Mine");
    // The selection is cleared after a load, so picking the same item again still fires a change.
    EXPECT_EQ (Access::presetCombo (e).getSelectedId(), 0) << "the same preset can be picked again";
    EXPECT_EQ (processor->parameterRefreshPending.load(), 1);
}

TEST_F (PresetFixture, LoadingRequestsFiveMoreRefreshesOnTheReadoutTicks)
{
    writePreset ("Wet", "<PARAMETERS><PARAM id=\"mix\" value=\"100\"/></PARAMETERS>");
    auto& e = open();
    // Opening the editor makes five refresh requests of its own within 30 ticks.
    ASSERT_EQ (refreshRequestTicks (e, *processor, 30).size(), 5u) << "the opening's own five";

    Access::loadPreset (e, "Wet");
    EXPECT_EQ (processor->parameterRefreshPending.load(), 1);
    // Cleared so that a request on tick 0 counts as a new one.
    processor->parameterRefreshPending = 0;

    // After a load, five more requests follow every six ticks, from tick 0 to tick 24.
    EXPECT_EQ (refreshRequestTicks (e, *processor, 40), (std::vector<int> { 0, 6, 12, 18, 24 }));
}

TEST_F (PresetFixture, FileHoldsTheTreeAsXmlWithCrLfLines)
{
    // The chosen folder is ignored, so the file is read back from the preset folder.
    Access::savePreset (open(), juce::File ("/tmp/Exact.preset"));
    const auto bytes = folder.getChildFile ("Exact.preset").loadFileAsString();

    EXPECT_TRUE (bytes.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PARAMETERS>\r\n")) << bytes;
    EXPECT_TRUE (bytes.endsWith ("</PARAMETERS>\r\n"));
    EXPECT_EQ (bytes.replace ("\r\n", "").indexOfChar ('\n'), -1) << "every line ends with CR LF";
    // The default mix is written with one decimal place.
    EXPECT_TRUE (bytes.contains ("<PARAM id=\"mix\" value=\"33.0\"/>")) << bytes;
    // The lines are the declaration, the blank line, the opening tag, fifteen PARAM lines, the
    // closing tag and the empty piece after the final CR LF: 20 in all.
    EXPECT_EQ (juce::StringArray::fromLines (bytes).size(), 2 + 1 + 15 + 1 + 1);

    const auto root = juce::parseXML (bytes);
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getNumChildElements(), 15);
}

TEST_F (PresetFixture, OnlyTheLastExtensionOfTheChosenNameGoes)
{
    auto& e = open();
    // Mellow.txt loses .txt, Mellow.v2.preset keeps its .v2, and a name with no extension just
    // gains .preset.
    const struct { const char* chosen; const char* written; } cases[] = {
        { "Mellow.txt", "Mellow.preset" },
        { "Mellow.v2.preset", "Mellow.v2.preset" },
        { "Plain", "Plain.preset" },
    };

    for (const auto& c : cases)
    {
        Access::savePreset (e, juce::File ("/tmp").getChildFile (c.chosen));
        EXPECT_TRUE (folder.getChildFile (c.written).existsAsFile()) << c.chosen;
    }

    // Exactly three files exist, so no name wrote anything extra.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false).size(), 3);
}

TEST_F (PresetFixture, CancelledDialogWritesNothingAndShowsAnEmptyName)
{
    auto& e = open();
    // An empty File takes the cancelled path: no file is written, the processor keeps its name and
    // the display is blanked.
    Access::savePreset (e, juce::File());

    EXPECT_TRUE (folder.findChildFiles (juce::File::findFiles, false).isEmpty());
    EXPECT_EQ (processor->currentPresetName, "1. Default");
    EXPECT_EQ (comboText(), "");
}

TEST_F (PresetFixture, FailedWriteKeepsTheNameAndTheText)
{
    auto& e = open();
    Access::savePreset (e, juce::File ("/tmp/Good.preset"));

    // No file system takes a name of 300 bytes.
    Access::savePreset (e, juce::File ("/tmp").getChildFile (juce::String::repeatedString ("n", 300) + ".preset"));

    // After the failed write, the name and the display still show the last successful save.
    EXPECT_EQ (processor->currentPresetName, "Good");
    EXPECT_EQ (comboText(), "Good");
}

TEST_F (PresetFixture, VanishedFileLoadsNothingButShowsItsName)
{
    writePreset ("Gone", "<PARAMETERS><PARAM id=\"amount\" value=\"90\"/></PARAMETERS>");
    auto& e = open();
    // The file vanishes after the list was built, so its item is still offered.
    folder.getChildFile ("Gone.preset").deleteFile();
    const auto before = parameterValues();

    // ID 2 is the first preset. sendNotificationSync runs the combo's change handler before the
    // next line.
    Access::presetCombo (e).setSelectedId (2, juce::sendNotificationSync);

    EXPECT_EQ (parameterValues(), before);
    EXPECT_EQ (processor->currentPresetName, "Gone");
    EXPECT_EQ (comboText(), "Gone");
}

TEST_F (PresetFixture, ChoosingAPresetFromTheMenuLoadsIt)
{
    writePreset ("Loud", "<PARAMETERS><PARAM id=\"amount\" value=\"90\"/></PARAMETERS>");
    auto& e = open();

    Access::presetCombo (e).setSelectedId (2, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (rawValue (*processor, "amount"), 90.0f);

    setParameter (*processor, "amount", 10.0f);
    // Choosing the same ID again reloads the file, undoing the manual change to 10.
    Access::presetCombo (e).setSelectedId (2, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (rawValue (*processor, "amount"), 90.0f) << "picked again, loaded again";
}

TEST_F (PresetFixture, DoubtfulFilesChangeOnlyWhatTheyMayChange)
{
    // Values that are not finite numbers are skipped, unknown IDs ignored, missing ones kept.
    const struct { const char* name; const char* content; float attack; } cases[] = {
        { "NotXml", "this is not XML", 100.0f },
        { "Foreign", "<OTHER><PARAM id=\"amount\" value=\"90\"/><PARAM id=\"attack\" value=\"50\"/></OTHER>", 100.0f },
        { "Partial", "<PARAMETERS><PARAM id=\"amount\" value=\"nan\"/><PARAM id=\"mix\" value=\"inf\"/>"
                     "<PARAM id=\"unknown\" value=\"5\"/><PARAM id=\"attack\" value=\"50\"/></PARAMETERS>", 50.0f },
        { "NotNumbers", "<PARAMETERS><PARAM id=\"mix\" value=\"abc\"/><PARAM id=\"amount\" value=\"\"/>"
                        "<PARAM id=\"release\" value=\"12dB\"/><PARAM id=\"tremolo\" value=\"1e999\"/>"
                        "<PARAM id=\"attack\" value=\" 71 \"/></PARAMETERS>", 71.0f },
    };

    // All files are written before the editor opens, so each one appears in the list.
    for (const auto& c : cases)
        writePreset (c.name, c.content);

    auto& e = open();
    // expected carries over from case to case, so each case is also checked against the effects of
    // earlier loads.
    auto expected = parameterValues();

    for (const auto& c : cases)
    {
        Access::loadPreset (e, c.name);
        // NotXml and Foreign leave attack at 100. Partial sets 50, while its nan, inf and unknown
        // entries change nothing. NotNumbers sets 71 from " 71 ", while abc, the empty value, 12dB
        // and the overflowing 1e999 are skipped.
        expected["attack"] = c.attack;
        EXPECT_EQ (parameterValues(), expected) << c.name;
        // A file with a foreign root must not replace the state tree or its type.
        EXPECT_EQ (processor->valueTreeState.state.getType().toString(), "PARAMETERS") << c.name;
        EXPECT_EQ (comboText(), c.name);
    }
}

TEST_F (PresetFixture, NamesNeverReachOutsideThePresetFolder)
{
    auto& e = open();
    // This preset sits one level above the folder and is reachable only through a ../ name.
    const auto outside = folder.getParentDirectory().getChildFile ("Escape.preset");
    ASSERT_TRUE (outside.replaceWithText ("<PARAMETERS><PARAM id=\"amount\" value=\"90\"/></PARAMETERS>"));

    const auto before = parameterValues();
    Access::loadPreset (e, "../Escape");
    EXPECT_EQ (parameterValues(), before);

    Access::savePreset (e, juce::File ("/tmp/Ok.preset"));
    // Saving writes only Ok.preset into the folder and leaves the outside file's content intact.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false).size(), 1);
    EXPECT_EQ (outside.loadFileAsString().contains ("90"), true);
}

TEST_F (PresetFixture, LoadLeavesTheEngineToTheAudioThread)
{
    writePreset ("Wet", "<PARAMETERS><PARAM id=\"mix\" value=\"100\"/></PARAMETERS>");
    processor->prepareToPlay (48000.0, 512);
    // Runs the queued changes once, so wetMix reflects the current mix before the load.
    applyQueuedChanges (*processor);
    const float wetBefore = processor->wetMix;

    Access::loadPreset (open(), "Wet");
    EXPECT_EQ (processor->wetMix, wetBefore) << "the message thread does not touch the engine";

    // The next block turns the loaded mix of 100 into a wet mix of 1.0 and clears the refresh
    // flag.
    applyQueuedChanges (*processor);
    EXPECT_FLOAT_EQ (processor->wetMix, 1.0f);
    EXPECT_EQ (processor->parameterRefreshPending.load(), 0);
}
