#include "engine/PluginProcessor.h"

#include <charconv>
#include <optional>

// The host's project keeps the parameter tree as the same XML a preset file holds.

namespace
{
/** The finite number a value attribute holds, read the same way in every locale. Text that is not
    wholly a number ("abc", "", "12dB") holds none: read as 0, it would set mix or amount to 0. */
std::optional<double> numberIn (const juce::String& text)
{
    const auto utf8 = text.trim().toStdString();
    const char* first = utf8.c_str();
    const char* last = first + utf8.size();

    if (first != last && *first == '+')
        ++first;

    double value = 0.0;
    const auto [end, error] = std::from_chars (first, last, value);

    if (first == last || error != std::errc() || end != last || ! std::isfinite (value))
        return std::nullopt;

    return value;
}
} // namespace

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

        if (id.isEmpty() || ! parameterTree.isValid())
            continue;

        const auto value = numberIn (element->getStringAttribute ("value"));

        if (! value.has_value())
            continue;

        parameterTree.setProperty ("value", *value, nullptr);
        anyRestored = true;
    }

    if (! anyRestored)
        return false;

    parametersTouched = true;
    valueTreeState.replaceState (restored);
    return true;
}
