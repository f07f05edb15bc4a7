#include "editor/PluginEditor.h"

namespace
{
constexpr const char* presetExtension = ".preset";
constexpr int saveItemId = 1;
} // namespace

juce::File SpindrelAudioProcessorEditor::choosePresetFolder()
{
    const auto base = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                          .getChildFile ("Audio")
                          .getChildFile ("Presets");
    const auto preferred = base.getChildFile ("Tolvanik").getChildFile ("Spindrel");
    return preferred.createDirectory() ? preferred : base;
}

juce::File SpindrelAudioProcessorEditor::presetFile (const juce::String& name) const
{
    // A preset name is a file name, never a path: whatever it holds, no file outside the preset
    // folder is read or written.
    if (name.isEmpty() || name.containsAnyOf ("/\\"))
        return {};

    const auto file = presetFolder.getChildFile (name + presetExtension);
    return file.getParentDirectory() == presetFolder ? file : juce::File();
}

void SpindrelAudioProcessorEditor::updatePresetList()
{
    juce::StringArray names;

    for (const auto& file : presetFolder.findChildFiles (juce::File::findFiles, false, juce::String ("*") + presetExtension))
        names.add (file.getFileNameWithoutExtension());

    names.sortNatural();

    presetCombo.clear (juce::dontSendNotification);
    presetCombo.addItem ("Save as or Delete...", saveItemId);
    presetCombo.addSeparator();

    for (int k = 0; k < names.size(); ++k)
        presetCombo.addItem (names[k], k + 2);
}

void SpindrelAudioProcessorEditor::PresetComboChanged()
{
    const int id = presetCombo.getSelectedId();

    if (id == saveItemId)
    {
        fileChooser = std::make_unique<juce::FileChooser> ("Save as, or <CTRL>-click to delete", presetFolder,
                                                           juce::String ("*") + presetExtension, true);
        fileChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                                  [this] (const juce::FileChooser& chooser) { savePreset (chooser.getResult()); });
        return;
    }

    loadPreset (id > 0 ? presetCombo.getItemText (id - 1) : juce::String());
}

void SpindrelAudioProcessorEditor::loadPreset (const juce::String& name)
{
    audioProcessor.currentPresetName = name;
    const auto file = presetFile (name);

    if (file.existsAsFile())
    {
        // The file goes through the same checks as a host's saved state. The audio thread owns the
        // engine values: the tree's changes reach it through the parameter listener, and the
        // refresh request has it apply every parameter again at its next block.
        if (const auto root = juce::XmlDocument (file).getDocumentElement())
            audioProcessor.restoreParameters (*root);

        audioProcessor.parameterRefreshPending = 1;
        refreshCountdown = 5;
    }

    // Nothing selected, the name as the text: picking the same preset again is again a change.
    presetCombo.setTextWhenNothingSelected (name);
    presetCombo.setSelectedId (0, juce::dontSendNotification);
}

void SpindrelAudioProcessorEditor::savePreset (const juce::File& chosen)
{
    // Only the chosen name counts: the preset always goes into the preset folder.
    const auto name = chosen.getFileNameWithoutExtension();
    bool written = name.isEmpty();

    if (const auto file = presetFile (name); file != juce::File())
        if (const auto xml = valueTreeState.copyState().createXml())
            written = xml->writeTo (file);

    if (written && name.isNotEmpty())
        audioProcessor.currentPresetName = name;

    updatePresetList();

    // A cancelled dialog shows the empty name; a failed write leaves the text as it was.
    if (written)
        presetCombo.setTextWhenNothingSelected (name);
}
