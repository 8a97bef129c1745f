/*
 * Checks the built VST3 module through the project's host: the factory description read from the
 * bundle, loading and processing, buses and layouts, and how the zandor-host program refuses
 * damaged or misnamed bundles. The damage helpers edit an in-memory copy of the module's ELF file,
 * reading its program headers in place through programHeaders. The last test copies the bundle
 * into a fresh temporary folder for each case, truncates, renames or damages the binary, writes
 * the bytes back and runs each host command, which must exit with 2 and print one exact line, or
 * exit with 0 for a module that still loads.
 */
#include "HostTestSupport.h"

#include "ModuleFactory.h"

#include <algorithm>
#include <cstring>

#include <elf.h>

using namespace hosttest;

// The factory is read through readFactoryInfo; each class must share one name, version and SDK
// string and have a 32-character id, in the category order listed in expected.
TEST (ModuleHost, FactoryDescribesVendorAndThreeClassesInOrder)
{
    FactoryInfo info;
    juce::String error;
    ASSERT_TRUE (readFactoryInfo (bundleFile(), info, error)) << error;

    EXPECT_EQ (info.factoryVersion, 3);
    EXPECT_EQ (info.vendor, "ZandorPellumTessarine");
    EXPECT_EQ (info.url, "");
    EXPECT_EQ (info.email, "");

    // A null subCategories means that class's sub-categories are not compared at all.
    struct Expected { const char* category; const char* subCategories; };
    const Expected expected[] = {
        { "Audio Module Class", "Fx" },
        { "Component Controller Class", "Fx" },
        { "Plugin Compatibility Class", nullptr },   // sub-categories are not part of this class's description
    };

    // ASSERT rather than EXPECT, because the loop indexes expected by class index and a count
    // mismatch would read past the array.
    ASSERT_EQ (info.classes.size(), std::size (expected));
    for (size_t i = 0; i < info.classes.size(); ++i)
    {
        const auto& c = info.classes[i];
        SCOPED_TRACE (c.category.toStdString());
        EXPECT_EQ (c.name, "Zandor Pellum");
        EXPECT_EQ (c.category, expected[i].category);
        if (expected[i].subCategories != nullptr)
        {
            EXPECT_EQ (c.subCategories, expected[i].subCategories);
        }
        EXPECT_EQ (c.version, "1.0.0");
        EXPECT_EQ (c.sdkVersion, "VST 3.7.12");
        EXPECT_EQ (c.classId.length(), 32);
    }

    // Every class id is distinct and carries the manufacturer and plug-in codes.
    EXPECT_NE (info.classes[0].classId, info.classes[1].classId);
    EXPECT_NE (info.classes[1].classId, info.classes[2].classId);
    // toHexString of the eight characters yields 16 hex digits, so each 32-digit id must end with
    // those, compared in upper case.
    for (const auto& c : info.classes)
        EXPECT_TRUE (c.classId.endsWith (juce::String::toHexString ("KzrtKzpl", 8, 0).toUpperCase())) << c.classId;
}

// The instance from loadPlugin stays alive while the factory is opened and released again; a
// 256-sample block processed afterwards must still come out finite.
TEST (ModuleHost, FactoryCanBeOpenedAgainWhileAnInstanceIsLoaded)
{
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);

    FactoryInfo info;
    juce::String error;
    ASSERT_TRUE (readFactoryInfo (bundleFile(), info, error)) << error;
    EXPECT_EQ (info.classes.size(), 3u);

    // The instance is unaffected by the second ModuleEntry/ModuleExit pair.
    auto block = makeSignal (2, 256, 48000.0);
    host->processBlock (block);
    EXPECT_TRUE (allFinite (block));
}

// Both readers of a bundle must return failure with a non-empty error for a path that does not
// exist.
TEST (ModuleHost, MissingBundleIsReportedNotCrashed)
{
    FactoryInfo info;
    juce::String error;
    EXPECT_FALSE (readFactoryInfo (juce::File ("/nonexistent/Nothing.vst3"), info, error));
    EXPECT_TRUE (error.isNotEmpty());

    // Cleared so that the second check sees only the message PluginHost::load writes.
    error = {};
    EXPECT_EQ (PluginHost::load (juce::File ("/nonexistent/Nothing.vst3"), 48000.0, 512, error), nullptr);
    EXPECT_TRUE (error.isNotEmpty());
}

TEST (ModuleHost, BusesMidiLatencyTailAndPrograms)
{
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    auto& instance = host->getInstance();

    ASSERT_EQ (instance.getBusCount (true), 1);
    ASSERT_EQ (instance.getBusCount (false), 1);
    EXPECT_EQ (instance.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (instance.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (instance.getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (instance.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (instance.getBus (true, 0)->isEnabledByDefault());

    EXPECT_FALSE (instance.acceptsMidi());
    EXPECT_FALSE (instance.producesMidi());
    EXPECT_FALSE (instance.supportsDoublePrecisionProcessing());

    // The latency, tail and program count are read only after prepare; the bus and MIDI checks
    // above run before it.
    host->prepare();
    EXPECT_EQ (instance.getLatencySamples(), 0);
    EXPECT_EQ (instance.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (host->getNumPrograms(), 1);
    EXPECT_TRUE (instance.hasEditor());
}

TEST (ModuleHost, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);

    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    struct Case { const char* name; juce::AudioChannelSet in, out; bool accepted; };
    // Only equal mono or equal stereo layouts on input and output are accepted; mixed widths and
    // every larger set are refused.
    const Case cases[] = {
        { "mono/mono", mono, mono, true },
        { "stereo/stereo", stereo, stereo, true },
        { "mono/stereo", mono, stereo, false },
        { "stereo/mono", stereo, mono, false },
        { "LCR/LCR", juce::AudioChannelSet::createLCR(), juce::AudioChannelSet::createLCR(), false },
        { "quad/quad", juce::AudioChannelSet::quadraphonic(), juce::AudioChannelSet::quadraphonic(), false },
        { "5.1/5.1", juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1(), false },
        { "7.1/7.1", juce::AudioChannelSet::create7point1(), juce::AudioChannelSet::create7point1(), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (host->supportsLayout (c.in, c.out), c.accepted) << c.name;

    // A refused layout leaves the buses as they were.
    EXPECT_EQ (host->getInstance().getBus (false, 0)->getCurrentLayout(), stereo);

    // setLayout changes the channel count the host reports: 1 for mono, 2 again for stereo.
    ASSERT_TRUE (host->setLayout (mono, mono));
    EXPECT_EQ (host->getNumChannels(), 1);
    ASSERT_TRUE (host->setLayout (stereo, stereo));
    EXPECT_EQ (host->getNumChannels(), 2);
}

namespace
{
    /** The program headers of a 64-bit ELF file held in memory (none when it is not one). */
    std::vector<Elf64_Phdr*> programHeaders (juce::MemoryBlock& bytes)
    {
        std::vector<Elf64_Phdr*> headers;
        // Bytes shorter than an ELF header yield no headers. Each entry is kept only if e_phoff
        // plus (i + 1) entry sizes fits in the buffer: with e_phoff 64 and 56-byte entries, entry
        // 2 needs 232 bytes. The pointers are non-const so callers can edit headers in place.
        if (bytes.getSize() < sizeof (Elf64_Ehdr))
            return headers;
        auto* base = static_cast<char*> (bytes.getData());
        const auto* header = reinterpret_cast<const Elf64_Ehdr*> (base);
        for (size_t i = 0; i < header->e_phnum; ++i)
            if (header->e_phoff + (i + 1) * sizeof (Elf64_Phdr) <= bytes.getSize())
                headers.push_back (reinterpret_cast<Elf64_Phdr*> (base + header->e_phoff + i * header->e_phentsize));
        return headers;
    }

    /** Zeroes 256 KiB of the module's code around its GetPluginFactory, as a damaged download or
        disk would, leaving the ELF headers as they were: the code every load runs. */
    void zeroCodeAroundTheFactory (const juce::File& binary, juce::MemoryBlock& bytes)
    {
        // nm -D lists the dynamic symbols; the first field of the GetPluginFactory line is its
        // virtual address in hex.
        const auto symbols = runProgram ({ "nm", "-D", "--defined-only", binary.getFullPathName() });
        ASSERT_EQ (symbols.exitCode, 0) << "nm (binutils) is needed to find the factory: " << symbols.output;
        Elf64_Addr address = 0;
        for (const auto& line : juce::StringArray::fromLines (symbols.output))
            if (line.endsWith (" GetPluginFactory"))
                address = (Elf64_Addr) line.upToFirstOccurrenceOf (" ", false, false).getHexValue64();
        ASSERT_NE (address, 0u) << symbols.output;

        for (const auto* segment : programHeaders (bytes))
        {
            // Only a PT_LOAD segment whose file-backed range, p_vaddr up to p_vaddr + p_filesz,
            // holds the address is used, so the address maps onto a file offset.
            if (segment->p_type != PT_LOAD || address < segment->p_vaddr || address >= segment->p_vaddr + segment->p_filesz)
                continue;
            // For example, address 0x5000 in a segment with p_vaddr 0x4000 and p_offset 0x3000
            // lies at file offset 0x4000.
            const auto offset = address - segment->p_vaddr + segment->p_offset;
            const Elf64_Off halfSize = 128 << 10;
            // min(offset, halfSize) keeps the unsigned subtraction from wrapping. With offset
            // 0x4000 the start is 0, raised to the segment's 0x3000; the end is capped by the
            // segment's end, 256 KiB after start and the buffer's size.
            const auto start = std::max (segment->p_offset, offset - std::min (offset, halfSize));
            const auto end = std::min ({ segment->p_offset + segment->p_filesz, start + 2 * halfSize, (Elf64_Off) bytes.getSize() });
            std::memset (static_cast<char*> (bytes.getData()) + start, 0, (size_t) (end - start));
            return;
        }
        // FAIL only returns from this void helper; the caller stops the case by checking
        // HasFatalFailure.
        FAIL() << "GetPluginFactory lies in no loaded segment";
    }

    /** Moves the first loaded segment so far that its offset and size overflow 64 bits. */
    void overflowASegment (const juce::File&, juce::MemoryBlock& bytes)
    {
        for (auto* segment : programHeaders (bytes))
        {
            if (segment->p_type == PT_LOAD && segment->p_filesz > 0)
            {
                // The offset becomes 2^64 minus 4096, so adding a file size of 4096 bytes or more
                // wraps past 64 bits.
                segment->p_offset = ~(Elf64_Off) 0 - 0xfff;
                return;
            }
        }
        FAIL() << "no loaded segment";
    }

    /** Names a library that no system has among those the module needs. */
    void needAMissingLibrary (const juce::File&, juce::MemoryBlock& bytes)
    {
        const juce::String needed ("libc.so.6");
        auto* base = static_cast<char*> (bytes.getData());
        // The search includes the terminating null, so only an exact "libc.so.6" matches, not a
        // longer name that starts with it; index 3 is its 'c'.
        auto* found = std::search (base, base + bytes.getSize(), needed.toRawUTF8(), needed.toRawUTF8() + needed.length() + 1);
        ASSERT_NE (found, base + bytes.getSize());
        found[3] = 'q';    // libq.so.6
    }

    /** Strips the symbols, as installers do; the writable segment keeps its .bss beyond the file. */
    void strip (const juce::File& binary, juce::MemoryBlock& bytes)
    {
        const auto stripped = binary.getSiblingFile ("stripped.so");
        const auto result = runProgram ({ "strip", "--strip-all", "-o", stripped.getFullPathName(), binary.getFullPathName() });
        ASSERT_EQ (result.exitCode, 0) << "strip (binutils): " << result.output;
        bytes.reset();    // loadFileAsData appends
        ASSERT_TRUE (stripped.loadFileAsData (bytes));
        stripped.deleteFile();
        ASSERT_LT (bytes.getSize(), (size_t) binary.getSize());

        // The case only tests something when some loaded segment is larger in memory than in the
        // file.
        bool largerInMemory = false;
        for (const auto* segment : programHeaders (bytes))
            largerInMemory = largerInMemory || (segment->p_type == PT_LOAD && segment->p_memsz > segment->p_filesz);
        ASSERT_TRUE (largerInMemory) << "no segment reaches beyond the file in memory";
    }
}

TEST (ModuleHost, ADamagedOrMisnamedModuleIsRefusedWithExitCodeTwo)
{
    // mkdtemp replaces the XXXXXX in pattern's own buffer, so folder names the directory it
    // created.
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zandor-module-XXXXXX").getFullPathName().toStdString();
    ASSERT_NE (::mkdtemp (pattern.data()), nullptr) << pattern;
    const juce::File folder (pattern);
    // The binary carries the bundle's name with .so, the name the renamed case's message asks for.
    const auto binaryName = bundleFile().getFileNameWithoutExtension() + ".so";

    struct Case
    {
        const char* name;
        juce::int64 truncateTo;     // -1: the file is kept whole
        const char* renameTo;       // nullptr: the name is kept
        juce::String message;       // with {so} for the module file's path and {bundle} for the bundle's;
                                    // empty for a module that loads
        void (*damage) (const juce::File&, juce::MemoryBlock&) = nullptr;    // applied to the file's bytes
        bool messageIsAStart = false;    // the message goes on (with the signal, which may differ)
    };

    // The intact binary's size is the length the ELF headers describe, quoted in both cut-short
    // messages.
    const auto originalSize = findModuleBinary (bundleFile()).getSize();
    const auto cutShort = [&] (juce::int64 size)
    {
        return "the module file {so} is damaged: it is " + juce::String (size) + " bytes long, but its ELF headers describe "
             + juce::String (originalSize) + " (cut short, as by an interrupted copy or download); build or install the bundle again";
    };
    // The stripped case has an empty message: its module must load and each command must exit with
    // 0.
    const Case cases[] = {
        { "cut to 1 KB", 1024, nullptr, cutShort (1024) },
        { "cut to 2 MB", 2 << 20, nullptr, cutShort (2 << 20) },
        { "cut inside its ELF header", 40, nullptr,
          "the module file {so} is damaged: it is too short to hold an ELF header; build or install the bundle again" },
        { "renamed", -1, "Other.so",
          "the module binary in {bundle} is named \"Other.so\", but hosts look for it under the bundle's name: rename it to "
          "\"Contents/x86_64-linux/" + binaryName + "\"" },
        // Loaded in a child first, so the crash ends the child and is reported.
        { "256 KiB of its code zeroed around its factory, its ELF headers intact", -1, nullptr,
          "the module {so} crashed while loading (", zeroCodeAroundTheFactory, true },
        { "a segment whose offset and size overflow 64 bits", -1, nullptr,
          "the module file {so} is damaged: its ELF headers place a part of it beyond the end of any file (their offset and "
          "size overflow); build or install the bundle again", overflowASegment },
        { "needing a library that is not there", -1, nullptr,
          "cannot open {so}: libq.so.6: cannot open shared object file: No such file or directory", needAMissingLibrary },
        { "stripped, its .bss beyond the end of the file", -1, nullptr, {}, strip },
    };

    // editor is added only when an X display opens; info and render always run.
    juce::StringArray commands { "info", "render" };
    if (canOpenX11Display())
        commands.add ("editor");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto bundle = folder.getChildFile (bundleFile().getFileName());
        // Each case starts from a fresh copy of the bundle, deleted at the end of the case, so
        // damage never carries over.
        ASSERT_TRUE (bundleFile().copyDirectoryTo (bundle));
        auto binary = bundle.getChildFile ("Contents/x86_64-linux").getChildFile (binaryName);
        if (c.truncateTo >= 0)
        {
            ASSERT_EQ (::truncate (binary.getFullPathName().toRawUTF8(), (off_t) c.truncateTo), 0);
        }
        if (c.renameTo != nullptr)
        {
            const auto renamed = binary.getSiblingFile (c.renameTo);
            ASSERT_TRUE (binary.moveFileTo (renamed));
            binary = renamed;
        }
        if (c.damage != nullptr)
        {
            juce::MemoryBlock bytes;
            ASSERT_TRUE (binary.loadFileAsData (bytes));
            c.damage (binary, bytes);
            // Damage helpers report through ASSERT or FAIL, which only leave the helper; this
            // stops the case before the damaged bytes are written.
            ASSERT_FALSE (::testing::Test::HasFatalFailure());
            ASSERT_TRUE (binary.replaceWithData (bytes.getData(), bytes.getSize()));
        }

        for (const auto& command : commands)
        {
            juce::StringArray arguments { command, bundle.getFullPathName() };
            // Commands other than info also get --seconds 0.
            if (command != "info")
                arguments.addArray ({ "--seconds", "0" });
            const auto result = runHostProgram (arguments);
            if (c.message.isEmpty())
            {
                EXPECT_EQ (result.exitCode, 0) << command << ": " << result.output;
                continue;
            }
            EXPECT_EQ (result.exitCode, 2) << command << ": " << result.output;
            // binary holds the path after any rename, so {so} names the file the host actually
            // opened.
            const auto expected = "zandor-host " + command + ": "
                                + c.message.replace ("{so}", binary.getFullPathName()).replace ("{bundle}", bundle.getFullPathName());
            // A crash message ends with the signal, which may differ, so only its start is
            // matched, and the output must still be a single line.
            if (c.messageIsAStart)
                EXPECT_TRUE (result.output.trim().startsWith (expected) && ! result.output.trim().containsChar ('\n'))
                    << command << ": " << result.output;
            else
                EXPECT_EQ (result.output.trim(), expected);
        }
        ASSERT_TRUE (bundle.deleteRecursively());
    }
    // An ASSERT failure inside the loop returns before this line, leaving the folder in place.
    folder.deleteRecursively();
}
