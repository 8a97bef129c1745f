/*
 * Parses the arguments after the command word into one ordered list of words and answers lookups
 * from it. Each word is a named option with or without a value, or a stray word, and the first
 * bare word is kept as the bundle. has, get, getAll and the number getters read that list, and
 * findProblem checks it against the options a command accepts. The same file applies "--set
 * KEY=VALUE" settings to a loaded plug-in and sets its channel count. It also holds report, which
 * prints to standard output until it is switched to standard error, and prepareOutputs, which
 * checks every output path before a run writes any and makes that switch when one path is standard
 * output.
 */
#include "Commands.h"
#include "OutputFile.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>

// Built once on first use. The constructor checks it so these names never take the next word as a
// value: in "--quiet out.wav", out.wav stays a bare word and is not the value of quiet.
const juce::StringArray& CommandLine::flagNames()
{
    static const juce::StringArray names { "playing", "no-playhead", "quiet", "help", "version" };
    return names;
}

// Example: {"p.vst3", "--rate", "44100", "--quiet", "--set=a=1"} gives bundle "p.vst3" and the
// words rate="44100", quiet (no value) and set="a=1".
CommandLine::CommandLine (const juce::StringArray& arguments)
{
    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        if (argument.startsWith ("--"))
        {
            // A bare "--" gives an empty name, and findProblem then reports that word as an
            // unexpected argument.
            const auto name = argument.substring (2);
            if (name.contains ("="))
            {
                // The split is at the first '=', so the value may itself hold '='. "--out=" still
                // counts as a given value (an empty one), which findProblem refuses for value
                // options.
                words.push_back ({ name.upToFirstOccurrenceOf ("=", false, false), name.fromFirstOccurrenceOf ("=", false, false), true });
                continue;
            }

            // An option takes the next word as its value unless that is another option; a single
            // dash is a value's sign (--tempo -5, --set output=-6 are values, not options).
            if (i + 1 < arguments.size() && ! arguments[i + 1].startsWith ("--") && ! flagNames().contains (name))
            {
                words.push_back ({ name, arguments[i + 1], true });
                ++i;
            }
            else
            {
                // No value when this is the last argument, when the next word starts with "--", or
                // when the name is a flag.
                words.push_back ({ name, {}, false });
            }
        }
        else if (bundle.isEmpty())
        {
            // Only the first word that is not an option becomes the bundle; every later one is
            // kept as a stray word with an empty name.
            bundle = argument;
        }
        else
        {
            words.push_back ({ {}, argument, true });
        }
    }
}

// Only a word without a value counts, so "--quiet=1" does not set the flag; findProblem reports it
// instead.
bool CommandLine::has (const juce::String& flag) const
{
    for (const auto& word : words)
        if (word.name == flag && ! word.hasValue)
            return true;
    return false;
}

// Searched from the end, so when an option is given more than once the last value wins. The
// fallback is returned when no word with that name has a value.
juce::String CommandLine::get (const juce::String& option, const juce::String& fallback) const
{
    for (auto word = words.rbegin(); word != words.rend(); ++word)
        if (word->name == option && word->hasValue)
            return word->value;
    return fallback;
}

// Every value, in the order given; this is how repeated --set options are read.
juce::StringArray CommandLine::getAll (const juce::String& option) const
{
    juce::StringArray result;
    for (const auto& word : words)
        if (word.name == option && word.hasValue)
            result.add (word.value);
    return result;
}

namespace
{
    /** The whole text as a finite decimal number (no hex, inf or nan), or false. */
    bool parseNumber (const juce::String& text, double& value)
    {
        // The character filter turns away hex, "inf", "nan" and spaces, all of which strtod would
        // accept. Requiring a digit turns away "." or "-" alone.
        if (text.isEmpty() || ! text.containsOnly ("0123456789.-+eE") || ! text.containsAnyOf ("0123456789"))
            return false;
        const auto utf8 = text.toStdString();
        char* end = nullptr;
        // errno is cleared so that an ERANGE seen afterwards comes from this call. ERANGE turns
        // away overflow such as "1e999", and underflow too.
        errno = 0;
        value = std::strtod (utf8.c_str(), &end);
        // The end pointer must reach the end of the text, so "1.5x" or "1..2" is refused even
        // though strtod reads a prefix.
        return end == utf8.c_str() + utf8.size() && errno != ERANGE && std::isfinite (value);
    }
}

double CommandLine::getNumber (const juce::String& option, double fallback, double minimum, double maximum,
                               juce::String& error) const
{
    // A missing or blank option gives the fallback with no error. A failure overwrites error, so a
    // caller that passes one string to several getters sees only the last failure.
    const auto text = get (option).trim();
    if (text.isEmpty())
        return fallback;

    double value = 0.0;
    if (! parseNumber (text, value) || value < minimum || value > maximum)
    {
        error = "--" + option + " wants a number from " + juce::String (minimum) + " to " + juce::String (maximum)
              + ", not \"" + text + "\"";
        return fallback;
    }
    return value;
}

int CommandLine::getWholeNumber (const juce::String& option, int fallback, int minimum, int maximum, juce::String& error) const
{
    const auto text = get (option).trim();
    if (text.isEmpty())
        return fallback;

    double value = 0.0;
    // The value must equal its rounding, so "2.0" and "2e3" count as whole numbers and "2.5" does
    // not. The cast comes after the range check, so the value fits in an int.
    if (! parseNumber (text, value) || std::abs (value - std::round (value)) > 0.0 || value < minimum || value > maximum)
    {
        error = "--" + option + " wants a whole number from " + juce::String (minimum) + " to " + juce::String (maximum)
              + ", not \"" + text + "\"";
        return fallback;
    }
    return (int) value;
}

// Words are checked in the order given, and the first fault ends the check. Stray words are tested
// before option names.
juce::String CommandLine::findProblem (const juce::StringArray& valueOptions, const juce::StringArray& flags) const
{
    juce::StringArray seen;
    for (const auto& word : words)
    {
        if (word.name.isEmpty())
            return "unexpected argument \"" + word.value + "\" (the bundle is \"" + bundle + "\")";
        if (valueOptions.contains (word.name))
        {
            // An empty value ("--out ''") would quietly mean the option's default.
            if (! word.hasValue || word.value.trim().isEmpty())
                return "--" + word.name + " is missing its value";
            // Only the last would count, and the run would quietly drop the others (--out a.wav
            // --out b.wav writing b alone); --set alone is meant to be given many times.
            if (word.name != "set" && seen.contains (word.name))
                return "--" + word.name + " is given twice";
            // Only value options are remembered, because a repeated flag is harmless here.
            seen.add (word.name);
        }
        else if (flags.contains (word.name))
        {
            if (word.hasValue)
                return "--" + word.name + " takes no value";
        }
        else
        {
            return "unknown option --" + word.name;
        }
    }
    return {};
}

//==============================================================================
juce::uint32 vstIdForIdentifier (const juce::String& identifier)
{
    // Each character's code point is added with wrapping 32-bit arithmetic. Example: for "ab", 97
    // and then 31*97+98 = 3105. The mask clears the top bit.
    juce::uint32 hash = 0;
    for (auto p = identifier.getCharPointer(); ! p.isEmpty();)
        hash = 31u * hash + (juce::uint32) p.getAndAdvance();
    return hash & 0x7fffffffu;
}

namespace
{
    // A key made only of digits is tried first as a VST id. Any key is then tried as an
    // identifier, through the same hash, and finally as a display name. So a numeric key that is
    // not an id can still match by identifier or name.
    juce::AudioProcessorParameter* resolveParameter (PluginHost& host, const juce::String& key)
    {
        if (key.containsOnly ("0123456789") && key.isNotEmpty())
            if (auto* byNumber = host.findParameter ((juce::uint32) key.getLargeIntValue()))
                return byNumber;

        if (auto* byIdentifier = host.findParameter (vstIdForIdentifier (key)))
            return byIdentifier;

        return host.findParameterByName (key);
    }

    bool isNumber (const juce::String& text)
    {
        // The same character test as parseNumber, without converting. It is used to decide which
        // form a value has.
        return text.isNotEmpty() && text.containsOnly ("0123456789.-+eE") && text.containsAnyOf ("0123456789");
    }
}

// A value takes one of three forms. A trailing 'n' gives a normalised value ("gain=0.5n"). A
// stepped parameter takes a step index or one of its choice texts. Any other parameter takes a
// number in its own units, which the plug-in converts. Only the first '=' splits the key from the
// value.
bool applyParameterSetting (PluginHost& host, const juce::String& setting, juce::String& error)
{
    if (! setting.contains ("="))
    {
        error = "--set wants KEY=VALUE, not \"" + setting + "\"";
        return false;
    }

    const auto key = setting.upToFirstOccurrenceOf ("=", false, false).trim();
    auto valueText = setting.fromFirstOccurrenceOf ("=", false, false).trim();
    if (valueText.isEmpty())
    {
        error = "--set \"" + setting + "\" is missing its value";
        return false;
    }
    auto* parameter = resolveParameter (host, key);
    if (parameter == nullptr)
    {
        error = "no parameter \"" + key + "\"";
        return false;
    }

    float normalised = 0.0f;
    const int steps = parameter->getNumSteps();
    // Only a discrete parameter with 2 to 256 steps is treated as a list of choices; every other
    // parameter takes a number.
    const bool stepped = parameter->isDiscrete() && steps > 1 && steps <= 256;

    // The 'n' form is checked first, so it works for stepped parameters too. "on" is not read as
    // normalised, because "o" fails isNumber, and so it goes on to choice matching.
    if (valueText.endsWithIgnoreCase ("n") && isNumber (valueText.dropLastCharacters (1)))
    {
        double value = 0.0;
        if (! parseNumber (valueText.dropLastCharacters (1), value) || value < 0.0 || value > 1.0)
        {
            error = "\"" + key + "\": normalised value out of 0..1: \"" + valueText + "\"";
            return false;
        }
        normalised = (float) value;
    }
    else if (stepped)
    {
        juce::StringArray choices;
        // Each step's text is read at step/(steps-1); for 3 steps that is 0, 0.5 and 1.
        for (int step = 0; step < steps; ++step)
            choices.add (parameter->getText ((float) step / (float) (steps - 1), 1024));

        int found = -1;
        // A value of all digits is only ever taken as a step index, so a choice whose text is
        // digits can be reached only by its index. The length limit keeps getIntValue from
        // overflowing, and an index at or beyond steps is refused.
        if (valueText.containsOnly ("0123456789") && valueText.isNotEmpty())
            found = valueText.length() < 9 && valueText.getIntValue() < steps ? valueText.getIntValue() : -1;
        else
            for (int step = 0; step < steps && found < 0; ++step)
                if (choices[step].equalsIgnoreCase (valueText))
                    found = step;

        if (found < 0)
        {
            error = "\"" + key + "\" has choices 0 to " + juce::String (steps - 1) + " (" + choices.joinIntoString (", ")
                  + "), not \"" + valueText + "\"";
            return false;
        }
        // Example: step 1 of 3 becomes 0.5.
        normalised = (float) found / (float) (steps - 1);
    }
    else
    {
        if (! isNumber (valueText))
        {
            error = "\"" + valueText + "\" is not a number";
            return false;
        }
        // The plug-in's texts at the two ends give its range in its own units; its conversion
        // would pull a value outside them to the nearer end without a word.
        double value = 0.0, low = 0.0, high = 0.0;
        const auto lowText = parameter->getText (0.0f, 1024).trim(), highText = parameter->getText (1.0f, 1024).trim();
        // If either end's text is not a plain number (it carries a unit, or reads "-inf"), no
        // range check is made here. The plug-in's conversion and the 0..1 check below still apply.
        const bool hasRange = parseNumber (lowText, low) && parseNumber (highText, high);
        // The tolerance grows with the span so that printed ends which are rounded do not refuse a
        // value at the end; a 0..100 range allows 1e-7 beyond each end.
        const auto slack = 1.0e-9 * std::abs (high - low);
        if (! parseNumber (valueText, value)
            || (hasRange && (value < juce::jmin (low, high) - slack || value > juce::jmax (low, high) + slack)))
        {
            const auto unit = parameter->getLabel().isNotEmpty() ? " " + parameter->getLabel() : juce::String();
            error = "\"" + key + "\" takes " + (hasRange ? lowText + " to " + highText + unit : juce::String ("a finite number"))
                  + ", not \"" + valueText + "\"";
            return false;
        }

        // The plug-in converts its own units through its edit controller.
        normalised = parameter->getValueForText (valueText);
        if (! std::isfinite (normalised) || normalised < 0.0f || normalised > 1.0f)
        {
            error = "the plug-in could not convert \"" + valueText + "\"";
            return false;
        }
    }

    // The id comes from the parameter that was resolved, not from the key, so a match by name or
    // identifier sets the same parameter.
    host.setParameter (PluginHost::getVstId (*parameter), normalised);
    return true;
}

// Stops at the first failure; the settings before it stay applied to the host.
bool applyParameterSettings (PluginHost& host, const CommandLine& commandLine, const char* command)
{
    for (const auto& setting : commandLine.getAll ("set"))
    {
        juce::String error;
        if (! applyParameterSetting (host, setting, error))
        {
            std::fprintf (stderr, "zandor-host %s: %s\n", command, error.toRawUTF8());
            return false;
        }
    }
    return true;
}

// Any count other than 1 gets stereo. When the host already has that many channels, the layout is
// left alone and the call succeeds.
bool applyChannelCount (PluginHost& host, int channels)
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    if (host.getNumChannels() == channels)
        return true;
    return host.setLayout (set, set);
}

//==============================================================================
namespace
{
    // Atomic so that report, which is called from other threads as well, reads the switch without
    // a data race.
    std::atomic<bool> reportOnStandardError { false };
}

void report (const char* format, ...)
{
    // The stream is chosen on each call, and each call is flushed at once.
    auto* stream = reportOnStandardError ? stderr : stdout;
    std::va_list arguments;
    va_start (arguments, format);
    std::vfprintf (stream, format, arguments);
    va_end (arguments);
    std::fflush (stream);
}

void reportToStandardError()
{
    // Standard output is flushed before the switch, so lines already printed reach it first and
    // none are held back to mix with an output written there.
    std::fflush (stdout);
    reportOnStandardError = true;
}

bool prepareOutputs (const CommandLine& commandLine, const juce::StringArray& outputOptions, const char* command)
{
    // Relative paths are taken from the working directory. Options with no value are skipped, and
    // given and files stay parallel, one entry per option that names a path.
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    juce::StringArray given;
    juce::Array<juce::File> files;
    for (const auto& option : outputOptions)
    {
        const auto path = commandLine.get (option);
        if (path.isEmpty())
            continue;
        given.add (option);
        files.add (cwd.getChildFile (path));

        // The file path would lose these endings, and a file be made where a folder was meant.
        for (const char* ending : { "/", "/.", "/.." })
        {
            // getChildFile drops these endings. So such a path is refused unless it already names
            // an existing folder.
            if (path.endsWith (ending) && ! files.getLast().isDirectory())
            {
                std::fprintf (stderr, "zandor-host %s: cannot write %s: a path ending in \"%s\" names a folder, and there is none\n",
                              command, path.toRawUTF8(), ending);
                return false;
            }
        }
    }

    // Every path is checked before anything is written, and the first failure is printed.
    for (int i = 0; i < files.size(); ++i)
    {
        juce::String error;
        if (! checkOutputFile (files[i], error))
        {
            std::fprintf (stderr, "zandor-host %s: %s\n", command, error.toRawUTF8());
            return false;
        }
    }

    // A file or pipe holds one output whole, or the bytes of two run into each other (or one
    // replaces the other).
    bool toStandardOutput = false;
    // Each file is compared only with the ones before it, so each clashing pair is found once and
    // the first pair in option order is reported.
    for (int i = 0; i < files.size(); ++i)
    {
        toStandardOutput = toStandardOutput || isStandardOutput (files[i]);
        for (int j = 0; j < i; ++j)
        {
            if (! nameTheSameOutput (files[j], files[i]))
                continue;
            if (isStandardOutput (files[i]))
                std::fprintf (stderr, "zandor-host %s: --%s and --%s both name standard output, which can hold only one of them\n",
                              command, given[j].toRawUTF8(), given[i].toRawUTF8());
            else
                std::fprintf (stderr, "zandor-host %s: --%s and --%s both name %s, which can hold only one of them\n",
                              command, given[j].toRawUTF8(), given[i].toRawUTF8(), files[i].getFullPathName().toRawUTF8());
            return false;
        }
    }

    // The report moves to standard error only after every check has passed.
    if (toStandardOutput)
        reportToStandardError();
    return true;
}
