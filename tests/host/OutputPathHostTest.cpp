/*
 * Runs the host program's render and editor commands against paths prepared in a fresh temporary
 * folder per test, and checks what each run leaves on disk, on standard output and on standard
 * error. Table-driven cases describe their starting entries (files, folders, symbolic and hard
 * links, bind mounts, a small tmpfs), which makeCaseFolder builds in a numbered case folder. The
 * checks then compare the set of entries before and after, link texts, hard-link counts, file
 * modes and the bytes written. Mounts go into a namespace-level vector that TearDown detaches in
 * reverse before deleting the folder. Rows whose mount cannot be made are skipped and reported
 * once the others have run.
 */
#include "HostTestSupport.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace hosttest;

// What the program's output options do to whatever their paths name: files are replaced whole,
// links are followed, devices and pipes are written in place, and failures leave nothing behind.
namespace
{
    // isRenderedWav compares lengthInSamples with this, so every run whose output it checks must
    // render 0.05 s.
    constexpr juce::int64 renderedSamples = 2400;    // --seconds 0.05 at the default 48 kHz
    // Every Entry::file gets this mode, so a file written in place must still have it afterwards,
    // while a newly made file gets 0666 under the umask.
    constexpr mode_t existingMode = 0640;
    // Every Entry::file starts with these bytes, and a failed or interrupted run must leave
    // exactly these bytes behind.
    const char* const oldContents = "old contents";

    // Full path as a std::string, for the POSIX and std::filesystem calls below.
    std::string pathOf (const juce::File& file)    { return file.getFullPathName().toStdString(); }

    /** lstat of the path: a link is not followed; st_mode is 0 when nothing is there. */
    struct stat statusOf (const juce::File& file)
    {
        // Zero-initialised so that, on failure, every S_IS* test on the result is false and st_ino
        // and st_nlink are 0.
        struct stat status {};
        if (::lstat (pathOf (file).c_str(), &status) != 0)
            status.st_mode = 0;
        return status;
    }

    std::string linkTarget (const juce::File& link)
    {
        std::error_code error;
        // The error_code overload returns an empty path instead of throwing when the name is
        // missing or is not a link, so the caller's comparison fails rather than the whole test
        // aborting.
        return std::filesystem::read_symlink (pathOf (link), error).string();
    }

    // Whole file as bytes; the load's success flag is not checked, so an unreadable file is caught
    // by the caller's content check.
    juce::MemoryBlock contentsOf (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        return bytes;
    }

    ::testing::AssertionResult isRenderedWav (const juce::MemoryBlock& bytes)
    {
        // Twelve bytes cover the RIFF id, its size field and the form type; checking the id first
        // gives a byte count in the message rather than a bare reader failure.
        if (bytes.getSize() < 12 || std::memcmp (bytes.getData(), "RIFF", 4) != 0)
            return ::testing::AssertionFailure() << "no RIFF header in " << bytes.getSize() << " bytes";

        juce::WavAudioFormat wav;
        // The stream is given the block with no copy of its own, and the block outlives the
        // reader. With true, the stream is handed to the reader, and the unique_ptr then deletes
        // both.
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::MemoryInputStream (bytes, false), true));
        if (reader == nullptr)
            return ::testing::AssertionFailure() << "not readable as WAV";
        // Exactly two channels and exactly renderedSamples frames, so a truncated, padded or mono
        // output fails here.
        if (reader->numChannels != 2 || reader->lengthInSamples != renderedSamples)
            return ::testing::AssertionFailure() << reader->numChannels << " channels, " << reader->lengthInSamples << " samples";
        return ::testing::AssertionSuccess();
    }

    /** Every entry below the folder as a relative path, links not followed, hidden ones included. */
    std::set<std::string> entriesBelow (const juce::File& folder)
    {
        std::set<std::string> names;
        const std::filesystem::path root (pathOf (folder));
        // By default the iterator does not descend through links to folders, so a link to a folder
        // is listed as one entry. Names starting with a dot are not filtered out.
        for (const auto& entry : std::filesystem::recursive_directory_iterator (root))
            names.insert (entry.path().lexically_relative (root).string());
        return names;
    }

    std::string describe (const std::set<std::string>& names)
    {
        std::string text;
        for (const auto& name : names)
            text += " " + name;
        return text;
    }

    // Every render run through here uses 0.05 s, the length isRenderedWav expects; the case's own
    // options follow.
    ProgramResult render (const juce::StringArray& options)
    {
        juce::StringArray arguments { "render", bundleFile().getFullPathName(), "--seconds", "0.05" };
        arguments.addArray (options);
        return runHostProgram (arguments);
    }

    /** What a case puts in its folder before the run. */
    struct Entry
    {
        // file, folder, link and hardLink make the entry itself. bindMount and smallFileSystem
        // create a folder and mount onto it, which may fail without root.
        enum Kind { file, folder, link, hardLink, bindMount, smallFileSystem } kind;
        const char* path;
        const char* target = "";    // a link's text ("/x" means x in the case folder), a hard link's
                                    // file or the folder a bind mount shows again
    };

    /** The mounts cases made, for TearDown to undo; and why the last one could not be made. */
    std::vector<std::string> mounts;
    // Cleared by makeCaseFolder before each case and set only when a mount fails, so a non-empty
    // value means the current case needs a mount it cannot have.
    std::string mountRefused;

    // Makes the mount point and tries the mount. A refusal does not fail the test; it only records
    // the reason, so the row can be skipped.
    void mountForCase (const std::string& source, const std::string& path, const char* type, unsigned long flags, const char* options)
    {
        // mount needs an existing folder. An ASSERT here only returns from this helper, so the
        // caller carries on.
        ASSERT_EQ (::mkdir (path.c_str(), 0755), 0) << path;
        // For a bind mount the type and options are ignored. Only mounts that succeeded are
        // recorded, so TearDown never unmounts something it did not mount.
        if (::mount (source.c_str(), path.c_str(), type, flags, options) == 0)
            mounts.push_back (path);
        else
            mountRefused = std::string ("cannot mount ") + type + " at " + path + ": " + std::strerror (errno)
                         + " (mounting needs root, or CAP_SYS_ADMIN in a container)";
    }

    // Creates one Entry below the case folder. Entries may refer to earlier ones (hard links, bind
    // mounts), so a table's order matters.
    void make (const juce::File& folder, const Entry& entry)
    {
        const auto file = folder.getChildFile (entry.path);
        // Parents are created first, so an entry such as "data/target.wav" needs no separate
        // folder entry.
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        switch (entry.kind)
        {
            case Entry::bindMount:
                // The source is the target folder in the same case folder, for example "a" shown
                // again at "b".
                mountForCase (pathOf (folder.getChildFile (entry.target)), pathOf (file), "bind", MS_BIND, nullptr);
                break;
            case Entry::smallFileSystem:
                // 64 KiB: room for the old file, none for a rendered second of audio.
                mountForCase ("zandor-test", pathOf (file), "tmpfs", 0, "size=64k,mode=0755");
                break;
            case Entry::file:
                ASSERT_TRUE (file.replaceWithText (oldContents));
                // Set explicitly so the starting mode does not depend on the umask; the tests
                // compare against existingMode.
                ASSERT_EQ (::chmod (pathOf (file).c_str(), existingMode), 0);
                break;
            case Entry::folder:
                ASSERT_TRUE (file.createDirectory());
                break;
            case Entry::link:
            {
                // A text beginning with "/" is anchored to the case folder, so "/data/target.wav"
                // becomes an absolute path inside it. Any other text is kept as written and
                // resolved by the kernel against the link's own folder.
                const std::string target = entry.target[0] == '/' ? pathOf (folder) + entry.target : entry.target;
                ASSERT_EQ (::symlink (target.c_str(), pathOf (file).c_str()), 0) << entry.path;
                break;
            }
            case Entry::hardLink:
                // The target must already exist, so a hardLink entry has to come after its file in
                // the list.
                ASSERT_EQ (::link (pathOf (folder.getChildFile (entry.target)).c_str(), pathOf (file).c_str()), 0) << entry.path;
                break;
        }
    }

    /** Links still links with the same text, hard links still sharing their file. */
    void expectEntriesKept (const juce::File& folder, const std::vector<Entry>& entries)
    {
        for (const auto& entry : entries)
        {
            const auto file = folder.getChildFile (entry.path);
            if (entry.kind == Entry::link)
            {
                EXPECT_TRUE (S_ISLNK (statusOf (file).st_mode)) << entry.path << " is no longer a link";
                // The expected text is rebuilt the same way make built it.
                const std::string target = entry.target[0] == '/' ? pathOf (folder) + entry.target : entry.target;
                EXPECT_EQ (linkTarget (file), target) << entry.path;
            }
            else if (entry.kind == Entry::hardLink)
            {
                // Same inode and a link count of 2 show that neither name was replaced by a new
                // file.
                EXPECT_EQ (statusOf (file).st_ino, statusOf (folder.getChildFile (entry.target)).st_ino) << entry.path;
                EXPECT_EQ (statusOf (file).st_nlink, 2u) << entry.path;
            }
        }
    }

    // Fixture giving each test its own temporary folder and undoing any mounts made for it.
    class OutputPaths : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // mkdtemp picks and makes the name in one step, so cases running side by side in
            // other processes never share a folder.
            auto pattern = pathOf (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zandor-output-paths-XXXXXX"));
            // mkdtemp rewrites the XXXXXX part of the string in place, so the pattern now holds
            // the folder actually made.
            ASSERT_NE (::mkdtemp (pattern.data()), nullptr) << pattern;
            folder = juce::File (pattern);
        }

        void TearDown() override
        {
            // Mounts come off in reverse order, so one made inside an earlier mount is detached
            // first. MNT_DETACH lets the call succeed even if something still holds the mount.
            for (auto mount = mounts.rbegin(); mount != mounts.rend(); ++mount)
                EXPECT_EQ (::umount2 (mount->c_str(), MNT_DETACH), 0) << *mount << ": " << std::strerror (errno);
            // The vector lives at namespace scope, so it is emptied here and the next test does
            // not try the same unmounts again.
            mounts.clear();
            // This runs after unmounting, so the recursive delete cannot reach through a bind
            // mount into its source or the tmpfs.
            folder.deleteRecursively();
        }

        /** A fresh folder for one case of a table, holding the case's entries; an invalid File
            when a mount the case needs cannot be made, the reason noted for skipRowsThatNeedMounts. */
        juce::File makeCaseFolder (int index, const std::vector<Entry>& entries)
        {
            // A numbered subfolder per row keeps one row's leftovers out of another row's entry
            // sets.
            const auto caseFolder = folder.getChildFile ("case" + juce::String (index));
            EXPECT_TRUE (caseFolder.createDirectory());
            // Cleared before this case's entries are made, so only a refusal from this case skips
            // it.
            mountRefused.clear();
            for (const auto& entry : entries)
                make (caseFolder, entry);
            if (mountRefused.empty())
                return caseFolder;
            // Reasons build up across rows, and the invalid File tells the caller (which compares
            // against juce::File()) to skip the row.
            rowsSkipped += "\n" + mountRefused;
            return {};
        }

        /** Says which rows could not run for want of a mount, once the others have. */
        void skipRowsThatNeedMounts()
        {
            // Called after the loop, so the rows that could run have already recorded their
            // expectations before the test is marked skipped.
            if (! rowsSkipped.empty())
                GTEST_SKIP() << "rows skipped:" << rowsSkipped;
        }

        juce::File folder;
        std::string rowsSkipped;
    };
}

TEST_F (OutputPaths, RenderReplacesFilesAndWritesThroughLinks)
{
    // The umask can only be read by setting it, so it is set to 0 and the saved value is put back
    // straight away.
    const auto mask = ::umask (0);
    ::umask (mask);
    // For example, a umask of 022 gives 0644 for files the run makes from nothing.
    const mode_t newMode = 0666 & ~mask;

    // One row per kind of path --out can name: which file must end up holding the WAV, with what
    // mode, and which names must appear.
    struct Case
    {
        const char* name;
        std::vector<Entry> before;
        const char* out;
        const char* wavAt;        // the regular file that must end up holding the WAV
        mode_t mode;
        // Relative names that must appear beyond those that were there before, such as the target
        // a dangling link comes to name.
        std::set<std::string> created;
        const char* oldAt = nullptr;    // another name of the file, which keeps the old bytes
    };

    // The dangling-link row expects made.wav to be created through the link with the umask mode.
    // The hard-link row expects shared.wav to get a new inode, while other.wav keeps the old
    // bytes.
    const Case cases[] = {
        { "an existing file", { { Entry::file, "old.wav" } }, "old.wav", "old.wav", existingMode, {} },
        { "a new path", {}, "new.wav", "new.wav", newMode, { "new.wav" } },
        { "an absolute link",
          { { Entry::file, "data/target.wav" }, { Entry::link, "link.wav", "/data/target.wav" } },
          "link.wav", "data/target.wav", existingMode, {} },
        { "relative links in a chain, each against its own folder",
          { { Entry::file, "data/target.wav" }, { Entry::link, "data/chain.wav", "target.wav" },
            { Entry::link, "links/first.wav", "../data/chain.wav" } },
          "links/first.wav", "data/target.wav", existingMode, {} },
        { "a dangling link", { { Entry::link, "dangling.wav", "made.wav" } }, "dangling.wav", "made.wav", newMode, { "made.wav" } },
        { "a file with a second hard link, which is replaced like any other",
          { { Entry::file, "shared.wav" }, { Entry::hardLink, "other.wav", "shared.wav" } },
          "shared.wav", "shared.wav", existingMode, {}, "other.wav" },
    };

    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto caseFolder = makeCaseFolder (index++, c.before);
        // Taken before the run; for rows that replace an existing file, the names stay the same.
        const auto entriesBefore = entriesBelow (caseFolder);

        const auto result = render ({ "--out", caseFolder.getChildFile (c.out).getFullPathName() });
        EXPECT_EQ (result.exitCode, 0) << result.output;

        const auto written = caseFolder.getChildFile (c.wavAt);
        EXPECT_TRUE (S_ISREG (statusOf (written).st_mode));
        // The 07777 mask keeps the permission bits plus setuid, setgid and sticky, and drops the
        // file type.
        EXPECT_EQ (statusOf (written).st_mode & 07777, c.mode);
        EXPECT_TRUE (isRenderedWav (contentsOf (written)));
        // In the hard-link row the pair is expected to split, so expectEntriesKept, which wants a
        // link count of 2, is not used there.
        if (c.oldAt != nullptr)
        {
            const auto kept = caseFolder.getChildFile (c.oldAt);
            EXPECT_EQ (kept.loadFileAsString(), juce::String (oldContents));
            EXPECT_EQ (statusOf (kept).st_nlink, 1u);
            // A count of 1 on both names means the written file is a new inode rather than the
            // shared one rewritten.
            EXPECT_EQ (statusOf (written).st_nlink, 1u);
        }
        else
        {
            expectEntriesKept (caseFolder, c.before);
        }

        auto expected = entriesBefore;
        // Exactly the old names plus the created ones; a leftover temporary or a link turned into
        // a file makes the sets differ.
        expected.insert (c.created.begin(), c.created.end());
        EXPECT_EQ (entriesBelow (caseFolder), expected) << "after:" << describe (entriesBelow (caseFolder));
    }
}

TEST_F (OutputPaths, RenderWritesIntoAFifoForItsReader)
{
    // A FIFO named by --out must get the WAV bytes in order and must still be a FIFO afterwards.
    const auto fifo = folder.getChildFile ("pipe.wav");
    ASSERT_EQ (::mkfifo (pathOf (fifo).c_str(), 0600), 0) << std::strerror (errno);
    // Reaches the pipe even if a run removed its name.
    const auto handle = ::open (pathOf (fifo).c_str(), O_PATH | O_CLOEXEC);
    // This O_PATH handle is reopened through /proc/self/fd below, which opens the FIFO object
    // itself even if its name has gone.
    ASSERT_GE (handle, 0);

    juce::MemoryBlock received;
    std::atomic<bool> readerDone { false };
    // Opening a FIFO for reading blocks until a writer appears, so the reader runs on its own
    // thread while render blocks the test thread.
    std::thread reader ([&]
    {
        const auto fd = ::open (("/proc/self/fd/" + std::to_string (handle)).c_str(), O_RDONLY | O_CLOEXEC);
        char buffer[4096];
        // Reads until end of file or an error; an interrupted read is tried again rather than
        // ending the loop.
        for (ssize_t count = 0; fd >= 0 && ((count = ::read (fd, buffer, sizeof (buffer))) > 0 || (count < 0 && errno == EINTR));)
            if (count > 0)
                received.append (buffer, (size_t) count);
        if (fd >= 0)
            ::close (fd);
        // Atomic because the main thread polls it while this thread is still running.
        readerDone = true;
    });

    // Returns when the host program has exited, whether or not the reader thread has finished.
    const auto result = render ({ "--out", fifo.getFullPathName() });

    // A run that never opened the pipe leaves the reader waiting: a writer that comes and goes frees it.
    while (! readerDone)
    {
        // Opening for write without blocking succeeds only while a reader is there. Opening and
        // closing it gives a reader stuck in open a writer and then end of file; when no reader is
        // there, the open fails and nothing happens.
        const auto writer = ::open (("/proc/self/fd/" + std::to_string (handle)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close (writer);
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    // Joining before `received` is read, since the thread wrote it without a lock.
    reader.join();
    ::close (handle);

    EXPECT_EQ (result.exitCode, 0) << result.output;
    // lstat shows a FIFO still, not a regular file renamed over its name.
    EXPECT_TRUE (S_ISFIFO (statusOf (fifo).st_mode));
    EXPECT_TRUE (isRenderedWav (received));
    // Only the pipe is in the folder, so no temporary was left next to it.
    EXPECT_EQ (entriesBelow (folder), std::set<std::string> { "pipe.wav" });
}

TEST_F (OutputPaths, RenderWritesACharacterDeviceInPlace)
{
    // mknod of a character device needs root, so the test is skipped otherwise.
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a device node needs root";

    // A null device of our own, so the machine's /dev/null is never at stake.
    const auto device = folder.getChildFile ("null");
    ASSERT_EQ (::mknod (pathOf (device).c_str(), S_IFCHR | 0666, ::makedev (1, 3)), 0) << std::strerror (errno);
    // Making the node can succeed where opening it is refused; the probe turns that into a skip
    // instead of a failed run.
    const auto probe = ::open (pathOf (device).c_str(), O_WRONLY | O_CLOEXEC);
    if (probe < 0)
        GTEST_SKIP() << "device nodes cannot be opened in " << folder.getFullPathName() << ": " << std::strerror (errno);
    ::close (probe);
    const auto link = folder.getChildFile ("state-link");
    // A relative link text, resolved in its own folder to the device, so --save-state reaches the
    // device through a link.
    ASSERT_EQ (::symlink ("null", pathOf (link).c_str()), 0);

    // Both outputs end up on the same device, once directly and once through the link.
    const auto result = render ({ "--out", device.getFullPathName(), "--save-state", link.getFullPathName() });
    EXPECT_EQ (result.exitCode, 0) << result.output;

    const auto status = statusOf (device);
    EXPECT_TRUE (S_ISCHR (status.st_mode));
    // The same device number shows that the node was written in place, not replaced by a file or a
    // new node.
    EXPECT_EQ (status.st_rdev, ::makedev (1, 3));
    EXPECT_EQ (linkTarget (link), "null");
    // Only the device and its link, so no temporary was left beside either.
    EXPECT_EQ (entriesBelow (folder), (std::set<std::string> { "null", "state-link" }));
}

TEST_F (OutputPaths, FailedWritesNameThePathAndLeaveEveryExistingFileAsItWas)
{
    struct Case
    {
        const char* name;
        std::vector<Entry> before;
        juce::StringArray options;    // "@" stands for the case folder
        const char* path;             // the one that cannot be written
        const char* reason;
        bool limitFileSize;           // a 512-byte file size limit makes a write fail part way through
    };

    // Every output is complete before any is renamed or copied over its file, so a failure on
    // the last leaves the first one's file as it was too. The state (592 bytes) fails the size
    // limit where a WAV of 0 s (58 bytes) does not.
    const Case cases[] = {
        { "--out in a missing folder", {}, { "--out", "@/missing/out.wav" }, "@/missing/out.wav", "/missing does not exist", false },
        { "--save-state in a missing folder", {}, { "--save-state", "@/missing/state.bin" }, "@/missing/state.bin",
          "/missing does not exist", false },
        { "--out naming a folder", { { Entry::folder, "dir.wav" } }, { "--out", "@/dir.wav" }, "@/dir.wav", "it is a folder", false },
        { "--out failing part way", { { Entry::file, "old.wav" } }, { "--out", "@/old.wav" }, "@/old.wav", std::strerror (EFBIG), true },
        { "the state failing on a full device after the WAV", { { Entry::file, "old.wav" } },
          { "--out", "@/old.wav", "--save-state", "/dev/full" }, "/dev/full", std::strerror (ENOSPC), false },
        { "the state failing part way after the WAV", { { Entry::file, "old.wav" }, { Entry::file, "old.bin" } },
          { "--seconds", "0", "--out", "@/old.wav", "--save-state", "@/old.bin" }, "@/old.bin", std::strerror (EFBIG), true },
        { "the state failing after a WAV for a file with a second hard link",
          { { Entry::file, "shared.wav" }, { Entry::hardLink, "other.wav", "shared.wav" } },
          { "--out", "@/shared.wav", "--save-state", "/dev/full" }, "/dev/full", std::strerror (ENOSPC), false },
        { "a file with a second hard link on a file system too full for the new one",
          { { Entry::smallFileSystem, "disk" }, { Entry::file, "disk/take.wav" }, { Entry::hardLink, "disk/other.wav", "disk/take.wav" } },
          { "--seconds", "1", "--out", "@/disk/take.wav" }, "@/disk/take.wav", std::strerror (ENOSPC), false },
    };

    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto caseFolder = makeCaseFolder (index++, c.before);
        // An invalid File means a mount the row needs was refused; the reason is reported by
        // skipRowsThatNeedMounts.
        if (caseFolder == juce::File())
            continue;
        const auto entriesBefore = entriesBelow (caseFolder);
        // The path the error message must name, for example the case folder followed by
        // "/missing/out.wav".
        const auto path = juce::String (c.path).replace ("@", caseFolder.getFullPathName());

        juce::StringArray command;
        if (c.limitFileSize)
            command.addArray ({ "/bin/sh", "-c", "ulimit -f 1 && trap '' XFSZ && exec \"$0\" \"$@\"" });
        command.add (hostProgram().getFullPathName());
        command.addArray ({ "render", bundleFile().getFullPathName() });
        // Rows that carry their own --seconds (0 or 1) do not get the default added.
        if (! c.options.contains ("--seconds"))
            command.addArray ({ "--seconds", "0.05" });
        for (const auto& option : c.options)
            command.add (option.replace ("@", caseFolder.getFullPathName()));
        const auto result = runProgram (command);

        // A failed write must give exit code 1, not a crash or a signal.
        EXPECT_EQ (result.exitCode, 1) << result.output;
        EXPECT_TRUE (result.output.contains ("cannot write " + path + ": ")) << result.output;
        EXPECT_TRUE (result.output.contains (c.reason)) << result.output;
        // Neither output may report success, even one finished before the failing one.
        EXPECT_FALSE (result.output.contains ("written: ") || result.output.contains ("state saved: ")) << result.output;
        EXPECT_EQ (entriesBelow (caseFolder), entriesBefore) << "after:" << describe (entriesBelow (caseFolder));
        expectEntriesKept (caseFolder, c.before);
        for (const auto& entry : c.before)
        {
            // Each plain file and each hard-link name must still read as the old bytes.
            if (entry.kind == Entry::file || entry.kind == Entry::hardLink)
            {
                EXPECT_EQ (caseFolder.getChildFile (entry.path).loadFileAsString(), juce::String (oldContents)) << entry.path;
            }
        }
    }
    skipRowsThatNeedMounts();
}

namespace
{
    // True if any entry below the folder ends in ".tmp", the sign that a render is streaming into
    // a temporary.
    bool hasTemporary (const juce::File& folder)
    {
        for (const auto& name : entriesBelow (folder))
            if (juce::String (name).endsWith (".tmp"))
                return true;
        return false;
    }
}

TEST_F (OutputPaths, ASignalDuringARenderRemovesItsTemporaryAndEndsTheRunAsTheSignalWould)
{
    struct Case
    {
        const char* name;
        int signalNumber;
        juce::StringArray options;    // "@" stands for the case folder
        // sent: the test signals the child once a temporary appears. readerTakesOneByte: the test
        // reads one byte from the stdout pipe and closes it. readerGone: the read end is closed
        // before the start, so the first write to stdout raises SIGPIPE.
        enum { sent, readerTakesOneByte, readerGone } how;
    };

    // An hour of audio: the WAV streams for far longer than any of this takes.
    const juce::StringArray intoFiles { "--seconds", "3600", "--out", "@/old.wav", "--save-state", "@/old.bin" };
    // Each row must end the child by its signal, with the case folder as it was before.
    const Case cases[] = {
        { "SIGINT", SIGINT, intoFiles, Case::sent },
        { "SIGTERM", SIGTERM, intoFiles, Case::sent },
        { "SIGHUP", SIGHUP, intoFiles, Case::sent },
        { "SIGQUIT", SIGQUIT, intoFiles, Case::sent },
        { "SIGUSR1", SIGUSR1, intoFiles, Case::sent },
        // As "render ... --out /dev/stdout | head -c 1" ends: the pipe's reader goes, and so does the run.
        { "SIGPIPE from the WAV's reader going after a byte", SIGPIPE,
          { "--seconds", "3600", "--out", "/dev/stdout", "--save-state", "@/old.bin" }, Case::readerTakesOneByte },
        { "SIGPIPE from the state's reader gone while the WAV waits in its temporary", SIGPIPE,
          { "--seconds", "1", "--out", "@/old.wav", "--save-state", "/dev/stdout" }, Case::readerGone },
    };

    // SIGQUIT would leave a core file of the whole host behind.
    struct rlimit coreLimit {};
    ::getrlimit (RLIMIT_CORE, &coreLimit);
    // Kept so the core limit can be put back after the loop.
    const auto savedCoreLimit = coreLimit;
    // Only the soft limit is lowered, so restoring the saved value is allowed without privilege.
    coreLimit.rlim_cur = 0;
    ::setrlimit (RLIMIT_CORE, &coreLimit);

    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Every row starts with an old WAV and an old state file that must survive the signal
        // untouched.
        const std::vector<Entry> before { { Entry::file, "old.wav" }, { Entry::file, "old.bin" } };
        const auto caseFolder = makeCaseFolder (index++, before);
        const auto entriesBefore = entriesBelow (caseFolder);

        // --quiet is passed, and the readerTakesOneByte row expects the first stdout byte to be
        // the R of RIFF.
        juce::StringArray arguments { "render", bundleFile().getFullPathName(), "--quiet" };
        for (const auto& option : c.options)
            arguments.add (option.replace ("@", caseFolder.getFullPathName()));
        int output[2] = { -1, -1 };
        // Only rows that read stdout make a pipe; "sent" rows pass -1.
        if (c.how != Case::sent)
        {
            ASSERT_EQ (::pipe2 (output, O_CLOEXEC), 0);
        }
        if (c.how == Case::readerGone)
            ::close (std::exchange (output[0], -1));
        const auto child = startHostProgram (arguments, output[1]);
        if (output[1] >= 0)
            ::close (output[1]);
        ASSERT_GT (child, 0);

        int status = 0;
        bool exited = false;
        if (c.how == Case::sent)
        {
            // A 60 s limit on waiting for the temporary. WNOHANG reaps a child that ends early and
            // keeps its status for the check below.
            const auto deadline = juce::Time::getMillisecondCounterHiRes() + 60000.0;
            while (! hasTemporary (caseFolder) && ! exited && juce::Time::getMillisecondCounterHiRes() < deadline)
            {
                exited = ::waitpid (child, &status, WNOHANG) == child;
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
            // Without a temporary there is nothing to interrupt, so SIGKILL stops the hour-long
            // run, and the status check then fails.
            const bool streaming = hasTemporary (caseFolder);
            EXPECT_TRUE (streaming) << "no temporary while rendering";
            EXPECT_FALSE (exited);
            if (! exited)
                ::kill (child, streaming ? c.signalNumber : SIGKILL);
        }
        else if (c.how == Case::readerTakesOneByte)
        {
            char byte = 0;
            // Takes exactly one byte and then closes the read end, so the child's next write to
            // stdout raises SIGPIPE.
            EXPECT_EQ (::read (output[0], &byte, 1), 1);
            EXPECT_EQ (byte, 'R');
            ::close (output[0]);
        }

        if (! exited)
        {
            // A blocking wait, unless the polling loop has already reaped the child.
            ASSERT_EQ (::waitpid (child, &status, 0), child);
        }
        // The child must end by the same signal it got, not by exit; otherwise the message says
        // how it ended.
        EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == c.signalNumber)
            << (WIFEXITED (status) ? "exit code " + std::to_string (WEXITSTATUS (status))
                                   : std::string ("signal ") + strsignal (WTERMSIG (status)));
        // The temporary is gone and nothing else was added.
        EXPECT_EQ (entriesBelow (caseFolder), entriesBefore) << "after:" << describe (entriesBelow (caseFolder));
        for (const auto& entry : before)
            EXPECT_EQ (caseFolder.getChildFile (entry.path).loadFileAsString(), juce::String (oldContents)) << entry.path;
    }
    ::setrlimit (RLIMIT_CORE, &savedCoreLimit);
}

TEST_F (OutputPaths, SaveStateWritesThroughALinkAndLoadsBack)
{
    // The link text is relative, so it resolves inside the test folder.
    const std::vector<Entry> entries { { Entry::file, "settings.bin" }, { Entry::link, "current.state", "settings.bin" } };
    for (const auto& entry : entries)
        make (folder, entry);
    const auto link = folder.getChildFile ("current.state");

    // drive=70 is set here so the load below can show it came back from the state.
    const auto saved = render ({ "--set", "drive=70", "--save-state", link.getFullPathName() });
    ASSERT_EQ (saved.exitCode, 0) << saved.output;
    expectEntriesKept (folder, entries);
    const auto target = folder.getChildFile ("settings.bin");
    EXPECT_TRUE (S_ISREG (statusOf (target).st_mode));
    // The target keeps existingMode, so the state went into the link's target, not into a new file
    // at the link's name.
    EXPECT_EQ (statusOf (target).st_mode & 07777, existingMode);
    const auto size = target.getSize();
    EXPECT_GT (size, 16);
    // The size the run reports must equal the target's size on disk.
    EXPECT_TRUE (saved.output.contains ("state saved: " + juce::String (size) + " bytes")) << saved.output;

    // Loaded through the same link; the later --set changes a parameter, so the plug-in's state
    // differs from the file afterwards.
    const auto loaded = render ({ "--load-state", link.getFullPathName(), "--set", "mix=0.5n" });
    ASSERT_EQ (loaded.exitCode, 0) << loaded.output;
    EXPECT_TRUE (loaded.output.contains ("state handed to the plug-in: " + juce::String (size)
                                         + " bytes (the state it reports back has changed)")) << loaded.output;
    // Drive at 70 can only come from the loaded state, since this run does not set it.
    EXPECT_TRUE (loaded.output.contains ("param Drive = 70.0")) << loaded.output;
    EXPECT_EQ (entriesBelow (folder), (std::set<std::string> { "settings.bin", "current.state" }));
}

TEST_F (OutputPaths, EditorScreenshotWritesThroughALink)
{
    SKIP_WITHOUT_DISPLAY();
    const std::vector<Entry> entries { { Entry::file, "pictures/editor.png" }, { Entry::link, "shot.png", "pictures/editor.png" } };
    for (const auto& entry : entries)
        make (folder, entry);

    // The editor is shown for 0.3 s and then captured into the path named by --screenshot, here a
    // link.
    const auto result = runHostProgram ({ "editor", bundleFile().getFullPathName(), "--seconds", "0.3",
                                          "--screenshot", folder.getChildFile ("shot.png").getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    expectEntriesKept (folder, entries);

    const auto target = folder.getChildFile ("pictures/editor.png");
    EXPECT_TRUE (S_ISREG (statusOf (target).st_mode));
    EXPECT_EQ (statusOf (target).st_mode & 07777, existingMode);
    const auto image = juce::ImageFileFormat::loadFrom (target);
    ASSERT_TRUE (image.isValid());
    // At least the editor size that the stdout screenshot test expects in its report.
    EXPECT_GE (image.getWidth(), 820);
    EXPECT_GE (image.getHeight(), 700);
    EXPECT_EQ (entriesBelow (folder), (std::set<std::string> { "pictures", "pictures/editor.png", "shot.png" }));
}

namespace
{
    /** Exactly one WAV: the RIFF size covers every byte, with nothing before or after it. */
    ::testing::AssertionResult isOneRenderedWav (const juce::MemoryBlock& bytes)
    {
        // The RIFF id and the size field take 8 bytes, and the size field is read below.
        if (bytes.getSize() < 8)
            return ::testing::AssertionFailure() << "only " << bytes.getSize() << " bytes";
        // The size at offset 4 is little-endian and counts the bytes after those 8, so a 58-byte
        // WAV holds 50 there.
        const auto riffSize = (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (bytes.getData()) + 4);
        // Any extra byte before or after the WAV, such as report text mixed into stdout, makes the
        // counts differ.
        if (riffSize + 8 != bytes.getSize())
            return ::testing::AssertionFailure() << "the RIFF header covers " << riffSize + 8 << " of " << bytes.getSize() << " bytes";
        return isRenderedWav (bytes);
    }
}

TEST_F (OutputPaths, AnOutputOnStandardOutputIsAloneThereAndTheReportGoesToStderr)
{
    // The state a run with these settings saves, for comparison with the one sent to stdout.
    const auto stateFile = folder.getChildFile ("state.bin");
    // A reference state saved to a file with the same settings as the --save-state /dev/stdout
    // row.
    ASSERT_EQ (render ({ "--set", "drive=70", "--save-state", stateFile.getFullPathName() }).exitCode, 0);
    const auto savedState = contentsOf (stateFile);
    const auto fifo = folder.getChildFile ("stdout.fifo");
    ASSERT_EQ (::mkfifo (pathOf (fifo).c_str(), 0600), 0) << std::strerror (errno);

    struct Case
    {
        const char* name;
        juce::StringArray options;
        bool stdoutIsTheFifo;                 // stdout is the FIFO itself rather than a pipe of its own
        bool isState;                         // stdout holds the state rather than a WAV
        std::vector<const char*> reportLines; // on stderr
    };

    const auto fifoPath = fifo.getFullPathName();
    const Case cases[] = {
        { "--out /dev/stdout", { "--out", "/dev/stdout" }, false, false, { "rendering: 0.050 s", "output finite: yes", "written: /dev/stdout" } },
        { "--out /dev/stdout --quiet", { "--quiet", "--out", "/dev/stdout" }, false, false, { "rendering: 0.050 s", "written: /dev/stdout" } },
        { "--out /proc/self/fd/1", { "--out", "/proc/self/fd/1" }, false, false, { "output channel 1: peak", "written: /proc/self/fd/1" } },
        { "--out /dev/fd/1 with --set", { "--set", "mix=50", "--out", "/dev/fd/1" }, false, false, { "param Mix = 50.0", "written: /dev/fd/1" } },
        { "--out naming the FIFO that stdout is", { "--out", fifoPath }, true, false, { "rendering: 0.050 s", "written: " } },
        { "--save-state /dev/stdout", { "--set", "drive=70", "--save-state", "/dev/stdout" }, false, true,
          { "param Drive = 70.0", "output finite: yes", "state saved: " } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        int readEnd = -1, writeEnd = -1;
        if (c.stdoutIsTheFifo)
        {
            // The read end is opened without blocking, since a blocking open would wait for a
            // writer. The write end then opens at once because a reader exists.
            readEnd = ::open (pathOf (fifo).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            writeEnd = ::open (pathOf (fifo).c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE (readEnd, 0);
            ASSERT_GE (writeEnd, 0);
            // Blocking mode is put back on the read end, so reads wait for data.
            ASSERT_EQ (::fcntl (readEnd, F_SETFL, 0), 0);
        }

        juce::StringArray arguments { "render", bundleFile().getFullPathName(), "--seconds", "0.05" };
        arguments.addArray (c.options);
        // Only the FIFO row passes descriptors; the others pass -1.
        const auto result = runHostProgramWithSeparateStreams (arguments, readEnd, writeEnd);

        EXPECT_EQ (result.exitCode, 0) << result.standardError;
        if (c.isState)
            EXPECT_EQ (result.standardOutput, savedState) << result.standardOutput.getSize() << " bytes on stdout";
        else
            EXPECT_TRUE (isOneRenderedWav (result.standardOutput));
        for (const auto* line : c.reportLines)
            EXPECT_TRUE (result.standardError.contains (line)) << line << "\nnot in:\n" << result.standardError;
    }
    // Only the reference state and the FIFO remain, so no row left a temporary or file in the
    // folder.
    EXPECT_EQ (entriesBelow (folder), (std::set<std::string> { "state.bin", "stdout.fifo" }));
}

TEST_F (OutputPaths, ACharacterDeviceNamedTwiceTakesBothOutputs)
{
    struct Case
    {
        const char* name;
        juce::StringArray options;
        bool stdoutIsDevNull;    // otherwise a pipe, which then carries the report
    };

    // The usual way to throw all output away; a pipe or file named twice stays refused (above).
    const Case cases[] = {
        { "--out /dev/null --save-state /dev/null > /dev/null", { "--out", "/dev/null", "--save-state", "/dev/null" }, true },
        { "--out /dev/stdout --save-state /dev/null > /dev/null", { "--out", "/dev/stdout", "--save-state", "/dev/null" }, true },
        { "--out /dev/null --save-state /dev/null into a pipe", { "--out", "/dev/null", "--save-state", "/dev/null" }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // For the /dev/null rows, stdout is /dev/null opened on both ends; otherwise -1 is passed.
        const auto readEnd = c.stdoutIsDevNull ? ::open ("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
        const auto writeEnd = c.stdoutIsDevNull ? ::open ("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
        juce::StringArray arguments { "render", bundleFile().getFullPathName(), "--seconds", "0.05" };
        arguments.addArray (c.options);
        const auto result = runHostProgramWithSeparateStreams (arguments, readEnd, writeEnd);

        EXPECT_EQ (result.exitCode, 0) << result.standardError;
        // With stdout thrown away the report is read from stderr; otherwise from the pipe on
        // stdout.
        const auto report = c.stdoutIsDevNull ? result.standardError : result.standardOutput.toString();
        for (const auto* line : { "output finite: yes", "written: /dev/", "state saved: " })
            EXPECT_TRUE (report.contains (line)) << line << "\nnot in:\n" << report;
    }
    // Outputs to devices leave nothing in the test folder.
    EXPECT_TRUE (entriesBelow (folder).empty());
}

TEST_F (OutputPaths, ARunThatCannotWriteOneOutputWritesNone)
{
    struct Case
    {
        const char* name;
        std::vector<Entry> before;
        juce::StringArray arguments;    // "@" stands for the case folder
        const char* message;
    };

    const auto bundle = bundleFile().getFullPathName();
    // "@" is replaced in both the arguments and the message. Several rows name one file by two
    // spellings (link, hard link, bind mount, aliased folder) and must be refused as well.
    const Case cases[] = {
        { "the state's folder is missing", {}, { "render", bundle, "--out", "@/out.wav", "--save-state", "@/missing/state.bin" },
          "cannot write @/missing/state.bin: the folder @/missing does not exist" },
        { "the WAV's folder is missing", {}, { "render", bundle, "--save-state", "@/state.bin", "--out", "@/missing/out.wav" },
          "cannot write @/missing/out.wav: the folder @/missing does not exist" },
        { "the state path is a folder", { { Entry::folder, "state.bin" } },
          { "render", bundle, "--out", "@/out.wav", "--save-state", "@/state.bin" }, "cannot write @/state.bin: it is a folder" },
        { "the state path is a link to a missing folder", { { Entry::link, "state.bin", "/gone/state.bin" } },
          { "render", bundle, "--out", "@/out.wav", "--save-state", "@/state.bin" }, "/gone does not exist" },
        { "both outputs on standard output", {}, { "render", bundle, "--out", "/dev/stdout", "--save-state", "/proc/self/fd/1" },
          "--out and --save-state both name standard output" },
        { "both outputs naming one new file", {}, { "render", bundle, "--out", "@/same.x", "--save-state", "@/same.x" },
          "--out and --save-state both name @/same.x, which can hold only one of them" },
        { "both outputs naming one new file through folders spelt apart",
          { { Entry::folder, "data" }, { Entry::link, "alias", "/data" } },
          { "render", bundle, "--out", "@/data/same.x", "--save-state", "@/alias/same.x" },
          "--out and --save-state both name @/alias/same.x, which can hold only one of them" },
        { "both outputs naming one file, one through a link", { { Entry::file, "same.x" }, { Entry::link, "link.x", "same.x" } },
          { "render", bundle, "--out", "@/link.x", "--save-state", "@/same.x" },
          "--out and --save-state both name @/same.x, which can hold only one of them" },
        { "both outputs naming one file by two hard links", { { Entry::file, "a.x" }, { Entry::hardLink, "b.x", "a.x" } },
          { "render", bundle, "--out", "@/a.x", "--save-state", "@/b.x" },
          "--out and --save-state both name @/b.x, which can hold only one of them" },
        { "both outputs naming one new file through a bind mount of its folder",
          { { Entry::folder, "a" }, { Entry::bindMount, "b", "a" } },
          { "render", bundle, "--out", "@/a/new.wav", "--save-state", "@/b/new.wav" },
          "--out and --save-state both name @/b/new.wav, which can hold only one of them" },
        { "both outputs naming one file through a bind mount of its folder",
          { { Entry::folder, "a" }, { Entry::file, "a/old.wav" }, { Entry::bindMount, "b", "a" } },
          { "render", bundle, "--out", "@/a/old.wav", "--save-state", "@/b/old.wav" },
          "--out and --save-state both name @/b/old.wav, which can hold only one of them" },
        { "--out ending in a slash, no such folder", {}, { "render", bundle, "--out", "@/newname/" },
          "cannot write @/newname/: a path ending in \"/\" names a folder, and there is none" },
        { "--save-state ending in /., no such folder", {}, { "render", bundle, "--out", "@/out.wav", "--save-state", "@/newname/." },
          "cannot write @/newname/.: a path ending in \"/.\" names a folder, and there is none" },
        { "--out ending in a slash, a folder", { { Entry::folder, "folder" } }, { "render", bundle, "--out", "@/folder/" },
          "cannot write @/folder: it is a folder" },
        { "the screenshot's folder is missing", {}, { "editor", bundle, "--seconds", "0", "--screenshot", "@/missing/shot.png" },
          "cannot write @/missing/shot.png: the folder @/missing does not exist" },
        { "the screenshot ending in a slash", {}, { "editor", bundle, "--seconds", "0", "--screenshot", "@/shots/" },
          "cannot write @/shots/: a path ending in \"/\" names a folder, and there is none" },
    };

    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto caseFolder = makeCaseFolder (index++, c.before);
        if (caseFolder == juce::File())
            continue;
        const auto entriesBefore = entriesBelow (caseFolder);
        juce::StringArray arguments;
        for (const auto& argument : c.arguments)
            arguments.add (argument.replace ("@", caseFolder.getFullPathName()));

        // No descriptors are given, so stdout is captured separately and must stay empty.
        const auto result = runHostProgramWithSeparateStreams (arguments);
        EXPECT_EQ (result.exitCode, 1) << result.standardError;
        EXPECT_TRUE (result.standardError.contains (juce::String (c.message).replace ("@", caseFolder.getFullPathName())))
            << result.standardError;
        // Refused before the plug-in was even loaded: nothing was rendered, shown or written.
        EXPECT_FALSE (result.standardError.contains ("rendering:") || result.standardError.contains ("editor size:")) << result.standardError;
        // Refused runs must not have written even a partial output to stdout.
        EXPECT_EQ (result.standardOutput.getSize(), 0u) << result.standardOutput.toString();
        // The case folder must match its snapshot, so a refused run made no files, temporaries or
        // folders.
        EXPECT_EQ (entriesBelow (caseFolder), entriesBefore) << "after:" << describe (entriesBelow (caseFolder));
    }
    // Reports rows skipped for want of a mount after all runnable rows have been checked.
    skipRowsThatNeedMounts();
}

TEST_F (OutputPaths, EditorScreenshotOnStandardOutputIsThePngAlone)
{
    SKIP_WITHOUT_DISPLAY();
    const auto result = runHostProgramWithSeparateStreams ({ "editor", bundleFile().getFullPathName(), "--seconds", "0.3",
                                                             "--screenshot", "/dev/stdout" });
    ASSERT_EQ (result.exitCode, 0) << result.standardError;

    // A PNG runs from its signature to its IEND chunk, whose CRC is fixed.
    const auto& png = result.standardOutput;
    const unsigned char signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    const unsigned char ending[] = { 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82 };
    // Strictly more than the signature plus the ending, so the two checks below cannot overlap and
    // there is room for image data.
    ASSERT_GT (png.getSize(), sizeof (signature) + sizeof (ending));
    // ASSERT, so output that is not a PNG stops here, showing its first 200 characters, before the
    // ending is read.
    ASSERT_EQ (std::memcmp (png.getData(), signature, sizeof (signature)), 0) << png.toString().substring (0, 200);
    EXPECT_EQ (std::memcmp (static_cast<const char*> (png.getData()) + png.getSize() - sizeof (ending), ending, sizeof (ending)), 0);

    juce::MemoryInputStream stream (png, false);
    // Decoded from memory, so a valid image also proves the chunks between signature and ending
    // hold together.
    const auto image = juce::PNGImageFormat().decodeImage (stream);
    ASSERT_TRUE (image.isValid());
    EXPECT_GE (image.getWidth(), 820);
    EXPECT_GE (image.getHeight(), 700);
    // The report went to stderr, leaving stdout as the PNG alone.
    for (const auto* line : { "editor size: 820 x 700", "screenshot: /dev/stdout", "output finite: yes" })
        EXPECT_TRUE (result.standardError.contains (line)) << line << "\nnot in:\n" << result.standardError;
}
