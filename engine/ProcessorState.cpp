#include "engine/PluginProcessor.h"

// The host's project keeps the parameter tree as the same XML a preset file holds.

void SpindrelAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = valueTreeState.copyState().createXml())
    {
        const auto text = xml->toString();
        destData.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }
}

void SpindrelAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    if (const auto xml = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (data), sizeInBytes)))
        restoreParameters (*xml);
}

bool SpindrelAudioProcessor::restoreParameters (const juce::XmlElement& xml)
{
    // A foreign root would replace the tree's state type, and every later save would carry it.
    if (! xml.hasTagName (valueTreeState.state.getType()))
        return false;

    // Start from the current state, so a parameter the data leaves out or gives a non-finite
    // value keeps its value instead of falling back to its default.
    auto restored = valueTreeState.copyState();
    bool anyRestored = false;

    for (auto* element : xml.getChildIterator())
    {
        const auto id = element->getStringAttribute ("id");
        auto parameterTree = restored.getChildWithProperty ("id", id);

        if (id.isEmpty() || ! parameterTree.isValid() || ! element->hasAttribute ("value"))
            continue;

        const auto value = element->getDoubleAttribute ("value");

        if (! std::isfinite (value))
            continue;

        parameterTree.setProperty ("value", value, nullptr);
        anyRestored = true;
    }

    if (! anyRestored)
        return false;

    parametersTouched = true;
    valueTreeState.replaceState (restored);
    return true;
}
