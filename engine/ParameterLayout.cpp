/*
 * Builds the host-visible parameter set: ten ranged floats whose text carries a unit, and five
 * on/off switches, each with a string ID and version 0. The push order in createParameterLayout,
 * the Parameter enum and the ID table in parameterId list the same fifteen parameters in the same
 * order. parameterId indexes its table by the enum value, so reordering one list without the
 * others would send IDs to the wrong handlers.
 */
#include "engine/PluginProcessor.h"

namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

std::function<juce::String (float, int)> textWithUnit (int decimals, const char* unit)
{
    // Formats the value with a fixed number of decimals and appends the unit with no space, so
    // 52.4 with one decimal shows as "52.4ms". The host's maximum-length argument is ignored.
    return [decimals, unit] (float value, int) { return juce::String ((double) value, decimals) + unit; };
}

std::unique_ptr<juce::AudioParameterFloat> makeFloat (const char* id, const char* name, float start, float end,
                                                      float interval, float skew, float defaultValue,
                                                      int decimals, const char* unit)
{
    // A skew below 1 gives the low end of the range more of the control's travel, as the two
    // frequency limits use.
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 0 }, name,
                                                        juce::NormalisableRange<float> (start, end, interval, skew),
                                                        defaultValue, juce::String(),
                                                        juce::AudioProcessorParameter::genericParameter,
                                                        textWithUnit (decimals, unit));
}

std::unique_ptr<juce::AudioParameterBool> makeSwitch (const char* id, const char* name, bool defaultValue)
{
    return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 0 }, name, defaultValue);
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout SpindrelAudioProcessor::createParameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;
    // The default 21.875 % maps to an amount factor of 16 × 0.21875 = 3.5, and the anticlash
    // default of 12.5 % maps to 2.0. These are the values the processor's fields start with.
    parameters.push_back (makeFloat ("amount", "Amount", 0.0f, 100.0f, 1.0f, 1.0f, 21.875f, 0, "%"));
    parameters.push_back (makeFloat ("anticlash", "Anti-clashing", 0.0f, 100.0f, 1.0f, 1.0f, 12.5f, 0, "%"));
    parameters.push_back (makeFloat ("attack", "Attack", 0.0f, 120.0f, 1.0f, 1.0f, 100.0f, 0, "%"));
    parameters.push_back (makeFloat ("release", "Release", 10.0f, 300.0f, 0.1f, 0.6f, 52.4f, 1, "ms"));
    parameters.push_back (makeFloat ("lowfreq", "Low Freq", 21.0f, 13250.0f, 0.1f, 0.25f, 43.0f, 0, "Hz"));
    // The high limit's range is the low limit's times 1.6, the spacing the editor keeps between them.
    parameters.push_back (makeFloat ("highfreq", "High Freq", 21.0f * 1.6f, 13250.0f * 1.6f, 1.0f, 0.4f, 14000.0f, 0, "Hz"));
    parameters.push_back (makeFloat ("smoothing", "Smoothing", 0.0f, 100.0f, 1.0f, 1.0f, 0.0f, 0, "%"));
    parameters.push_back (makeFloat ("contrast", "Contrast", -100.0f, 100.0f, 1.0f, 1.0f, 0.0f, 0, "%"));
    parameters.push_back (makeFloat ("tremolo", "Tremolo", 0.0f, 2.0f, 0.01f, 1.0f, 0.0f, 1, "dB"));
    parameters.push_back (makeFloat ("mix", "Dry/wet mix", 0.0f, 100.0f, 1.0f, 1.0f, 33.0f, 0, "%"));
    parameters.push_back (makeSwitch ("bypass", "Bypass", false));
    parameters.push_back (makeSwitch ("sidechain", "Sidechain", false));
    parameters.push_back (makeSwitch ("mid", "Mid", true));
    parameters.push_back (makeSwitch ("side", "Side", true));
    parameters.push_back (makeSwitch ("preserveEQ", "Preserve EQ", true));
    // Moves the parameters into the layout in push order.
    return { parameters.begin(), parameters.end() };
}

const char* SpindrelAudioProcessor::parameterId (Parameter parameter)
{
    static constexpr const char* ids[numParameters] = { "amount", "anticlash", "attack", "release", "lowfreq",
                                                        "highfreq", "smoothing", "contrast", "tremolo", "mix",
                                                        "bypass", "sidechain", "mid", "side", "preserveEQ" };
    // Precondition: parameter is one of the fifteen enum values, because its value indexes the
    // table directly.
    return ids[(int) parameter];
}
