#include "OutputFile.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    juce::String describe (int errorNumber)
    {
        return juce::String::fromUTF8 (std::strerror (errorNumber));
    }

    std::string folderOf (const std::string& path)
    {
        const auto slash = path.rfind ('/');
        if (slash == std::string::npos)
            return ".";
        return slash == 0 ? std::string ("/") : path.substr (0, slash);
    }

    std::string nameOf (const std::string& path)
    {
        const auto slash = path.rfind ('/');
        return slash == std::string::npos ? path : path.substr (slash + 1);
    }

    std::string join (const std::string& folder, const std::string& name)
    {
        return (folder == "/" ? std::string() : folder) + "/" + name;
    }

    bool readLink (const std::string& path, std::string& target)
    {
        std::string buffer (256, '\0');
        for (;;)
        {
            const auto length = ::readlink (path.c_str(), buffer.data(), buffer.size());
            if (length < 0)
                return false;
            if ((size_t) length < buffer.size())
            {
                target.assign (buffer.data(), (size_t) length);
                return true;
            }
            buffer.resize (buffer.size() * 2);
        }
    }

    bool writeAll (int fd, const void* data, size_t size)
    {
        auto* bytes = static_cast<const char*> (data);
        while (size > 0)
        {
            const auto written = ::write (fd, bytes, std::min (size, (size_t) 1 << 30));
            if (written < 0)
            {
                if (errno == EINTR)
                    continue;
                return false;
            }
            bytes += written;
            size -= (size_t) written;
        }
        return true;
    }

    struct Target
    {
        bool inPlace = false;
        std::string path;           // what gets opened in place, or the file that gets replaced
        std::string folder;         // the replaced file's folder, its links resolved
        bool exists = false;
        struct stat status {};
    };

    /** Follows the path's symbolic links, its folders' too, to what actually gets written. */
    bool resolve (const std::string& original, Target& target, juce::String& reason)
    {
        auto current = original;
        for (int links = 0; links <= 40; ++links)
        {
            const auto givenFolder = folderOf (current);
            char* real = ::realpath (givenFolder.c_str(), nullptr);
            if (real == nullptr)
            {
                reason = errno == ENOENT ? "the folder " + juce::String::fromUTF8 (givenFolder.c_str()) + " does not exist"
                                         : describe (errno);
                return false;
            }
            const std::string folder (real);
            std::free (real);

            // /dev/stdout and its kind are links into /proc/self/fd: only opening the path as given
            // reaches the pipe or terminal they stand for.
            if (folder == "/proc" || folder.rfind ("/proc/", 0) == 0)
            {
                target.inPlace = true;
                target.path = original;
                return true;
            }

            const auto path = join (folder, nameOf (current));
            struct stat status {};
            if (::lstat (path.c_str(), &status) != 0)
            {
                if (errno != ENOENT)
                {
                    reason = describe (errno);
                    return false;
                }
                target.path = path;
                target.folder = folder;
                return true;
            }

            if (S_ISLNK (status.st_mode))
            {
                std::string link;
                if (! readLink (path, link))
                {
                    reason = describe (errno);
                    return false;
                }
                current = link.rfind ('/', 0) == 0 ? link : join (folder, link);
                continue;
            }

            if (S_ISDIR (status.st_mode))
            {
                reason = "it is a folder";
                return false;
            }

            target.path = path;
            target.folder = folder;
            target.status = status;
            target.exists = true;
            // Devices, FIFOs and sockets are only reached by opening them; a regular file is
            // replaced, whatever other names it has.
            target.inPlace = ! S_ISREG (status.st_mode);
            return true;
        }

        reason = describe (ELOOP);
        return false;
    }

    //==============================================================================
    /** The temporaries that exist right now, where a signal handler can reach them: fixed
        buffers only, since a handler may not allocate. */
    namespace temporaries
    {
        constexpr int slotCount = 8;
        char paths[slotCount][PATH_MAX];
        std::atomic<bool> used[slotCount];

        // While the outputs are being committed, a signal waits for the renames to finish, so
        // that a run ends with all of its outputs in place or none of them.
        enum Phase { running, committing, ending };
        std::atomic<int> phase { running };
        std::atomic<int> deferredSignal { 0 };

        /** Every signal whose default action ends the process and that a handler can catch. The
            faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS) are here too: the handler
            only unlinks fixed paths and then lets the default action end the process, core dump
            included, so a crash in the plug-in leaves no hidden temporaries either. */
        std::vector<int> fatalSignals()
        {
            std::vector<int> signals { SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV,
                                       SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGSYS };
           #ifdef SIGSTKFLT
            signals.push_back (SIGSTKFLT);
           #endif
           #ifdef SIGPWR
            signals.push_back (SIGPWR);
           #endif
            for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber)
                signals.push_back (signalNumber);
            return signals;
        }

        void removeAll() noexcept
        {
            for (int slot = 0; slot < slotCount; ++slot)
                if (used[slot].load())
                    ::unlink (paths[slot]);
        }

        /** Ends the process as the signal itself would have (its exit status included). */
        void endBy (int signalNumber) noexcept
        {
            ::signal (signalNumber, SIG_DFL);
            ::raise (signalNumber);
        }

        bool isFault (int signalNumber) noexcept
        {
            return signalNumber == SIGSEGV || signalNumber == SIGBUS || signalNumber == SIGFPE || signalNumber == SIGILL
                || signalNumber == SIGTRAP || signalNumber == SIGSYS;
        }

        extern "C" void onSignal (int signalNumber)
        {
            const auto savedErrno = errno;
            if (isFault (signalNumber))
            {
                // Returning would run the faulting instruction again, so a fault never waits for a
                // commit or another handler: what is left of the temporaries goes, then the process.
                phase.store (ending);
                removeAll();
                endBy (signalNumber);
                return;
            }

            int expected = running;
            if (phase.compare_exchange_strong (expected, ending))
            {
                removeAll();
                endBy (signalNumber);    // delivered once this handler returns
            }
            else if (expected == committing)
            {
                deferredSignal.store (signalNumber);
                // The commit may have ended meanwhile without seeing the signal.
                expected = running;
                if (phase.compare_exchange_strong (expected, ending))
                {
                    removeAll();
                    endBy (signalNumber);
                }
            }
            errno = savedErrno;
        }

        void installHandlers()
        {
            static bool installed = false;
            if (installed)
                return;
            installed = true;
            for (const auto signalNumber : fatalSignals())
            {
                // A signal the caller ignores (nohup, a background job) stays ignored, and one that
                // something else in the process already handles (a sanitizer, a library) stays its.
                struct sigaction current {};
                if (::sigaction (signalNumber, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
                    continue;
                struct sigaction handler {};
                handler.sa_handler = onSignal;
                handler.sa_flags = SA_RESTART;
                sigemptyset (&handler.sa_mask);
                ::sigaction (signalNumber, &handler, nullptr);
            }
        }

        /** Records the path before the file is made, so that no moment exists when the file
            does and a handler would not know it. -1 when every slot is taken. */
        int add (const std::string& path)
        {
            if (path.size() >= PATH_MAX)
                return -1;
            installHandlers();
            for (int slot = 0; slot < slotCount; ++slot)
            {
                if (used[slot].load())
                    continue;
                std::memcpy (paths[slot], path.c_str(), path.size() + 1);
                used[slot].store (true);
                return slot;
            }
            return -1;
        }

        void forget (int slot)
        {
            if (slot >= 0)
                used[slot].store (false);
        }

        void beginCommit()
        {
            for (int expected = running; ! phase.compare_exchange_strong (expected, committing); expected = running)
                if (expected == ending)
                    for (;;)
                        ::pause();    // a handler is removing the temporaries and ending the process
        }

        void endCommit()
        {
            phase.store (running);
            if (const auto signalNumber = deferredSignal.exchange (0))
            {
                int expected = running;
                if (phase.compare_exchange_strong (expected, ending))
                {
                    removeAll();
                    endBy (signalNumber);
                }
                for (;;)
                    ::pause();
            }
        }
    }

    //==============================================================================
    /** A buffered stream over an output's descriptor. One that cannot seek (a pipe, a device)
        only ever goes forward. */
    class DescriptorStream final : public juce::OutputStream
    {
    public:
        DescriptorStream (int descriptor, bool canSeek, std::shared_ptr<int> errorOfFirstFailure)
            : fd (descriptor), seekable (canSeek), firstError (std::move (errorOfFirstFailure))
        {
            buffer.reserve (capacity);
        }

        ~DescriptorStream() override    { flushBuffer(); }

        void flush() override           { flushBuffer(); }
        juce::int64 getPosition() override    { return position; }

        bool setPosition (juce::int64 newPosition) override
        {
            if (! flushBuffer())
                return false;
            if (! seekable)
                return newPosition == position;
            if (::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
            {
                fail (errno);
                return false;
            }
            position = newPosition;
            return true;
        }

        bool write (const void* data, size_t size) override
        {
            if (*firstError != 0)
                return false;
            const auto* bytes = static_cast<const char*> (data);
            if (size == 0)
                return true;

            if (buffer.size() + size > capacity && ! flushBuffer())
                return false;
            if (size >= capacity)
            {
                if (! sendAll (bytes, size))
                    return false;
            }
            else
            {
                buffer.insert (buffer.end(), bytes, bytes + size);
            }
            position += (juce::int64) size;
            return true;
        }

    private:
        static constexpr size_t capacity = 1 << 20;

        void fail (int errorNumber)
        {
            if (*firstError == 0)
                *firstError = errorNumber != 0 ? errorNumber : EIO;
        }

        bool sendAll (const char* bytes, size_t size)
        {
            if (writeAll (fd, bytes, size))
                return true;
            fail (errno);
            return false;
        }

        bool flushBuffer()
        {
            if (buffer.empty())
                return *firstError == 0;
            const bool ok = *firstError == 0 && sendAll (buffer.data(), buffer.size());
            buffer.clear();
            return ok;
        }

        const int fd;
        const bool seekable;
        std::shared_ptr<int> firstError;
        std::vector<char> buffer;
        juce::int64 position = 0;
    };

    bool syncFolder (const std::string& folder)
    {
        // The rename itself reaches the disk with the folder.
        const auto folderFd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folderFd < 0)
            return false;
        (void) ::fsync (folderFd);
        ::close (folderFd);
        return true;
    }
}

//==============================================================================
OutputFile::OutputFile (const juce::File& fileToWrite) : file (fileToWrite) {}

OutputFile::~OutputFile()
{
    if (fd >= 0)
        ::close (fd);
    removeTemporary();
}

void OutputFile::removeTemporary()
{
    if (temporaryPath.empty())
        return;
    ::unlink (temporaryPath.c_str());
    temporaries::forget (registrySlot);
    registrySlot = -1;
    temporaryPath.clear();
}


bool OutputFile::open (juce::String& error)
{
    const auto path = file.getFullPathName();
    Target target;
    juce::String reason;
    auto fail = [&] (int errorNumber)
    {
        reason = describe (errorNumber);
        return false;
    };

    auto openInPlace = [&]
    {
        fd = ::open (target.path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
        struct stat opened {};
        if (fd < 0 || ::fstat (fd, &opened) != 0)
            return fail (errno);
        seekable = S_ISREG (opened.st_mode);
        return true;
    };

    // 0 once made, or why not.
    auto openTemporary = [&]() -> int
    {
        // The name stays short enough for the folder and never matches anything fixed.
        const auto name = nameOf (target.path).substr (0, 200);
        std::random_device entropy;
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            char suffix[32];
            std::snprintf (suffix, sizeof (suffix), ".%08x%08x.tmp", entropy(), entropy());
            const auto candidate = join (target.folder, "." + name + suffix);
            registrySlot = temporaries::add (candidate);
            if (registrySlot < 0)
                return candidate.size() >= PATH_MAX ? ENAMETOOLONG : EMFILE;
            // 0666 so the umask and any default ACL decide, as for any new file.
            fd = ::open (candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
            if (fd >= 0)
            {
                temporaryPath = candidate;
                return 0;
            }
            const auto errorNumber = errno;
            temporaries::forget (registrySlot);
            registrySlot = -1;
            if (errorNumber != EEXIST)
                return errorNumber;
        }
        return EEXIST;
    };

    bool ok = resolve (path.toStdString(), target, reason);
    if (ok)
    {
        targetPath = target.path;
        if (target.inPlace)
        {
            ok = openInPlace();
        }
        else
        {
            // What a plain open would refuse (a read-only file) is not replaced behind the user's back.
            ok = ! target.exists || ::faccessat (AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) == 0 ? true : fail (errno);
            if (ok)
                if (const auto refused = openTemporary())
                    ok = fail (refused);
            if (ok && target.exists)
            {
                // The owner first: changing it clears set-id bits that the mode then puts back.
                // Either may be refused (another owner without privilege, a file system without modes).
                if (::fchown (fd, target.status.st_uid, target.status.st_gid) != 0)
                    (void) ::fchown (fd, (uid_t) -1, target.status.st_gid);
                (void) ::fchmod (fd, target.status.st_mode & 07777);
            }
        }
    }

    if (! ok)
    {
        if (fd >= 0)
            ::close (fd);
        fd = -1;
        removeTemporary();
        error = "cannot write " + path + ": " + reason;
    }
    return ok;
}

std::unique_ptr<juce::OutputStream> OutputFile::createStream()
{
    jassert (fd >= 0);
    return std::make_unique<DescriptorStream> (fd, seekable, firstError);
}

bool OutputFile::finish (juce::String& error)
{
    int errorNumber = *firstError;
    if (fd >= 0)
    {
        if (errorNumber == 0 && seekable && ::fsync (fd) != 0)
            errorNumber = errno;
        if (::close (fd) != 0 && errorNumber == 0)
            errorNumber = errno;
        fd = -1;
    }
    if (errorNumber == 0)
        return true;

    removeTemporary();
    error = "cannot write " + file.getFullPathName() + ": " + describe (errorNumber);
    return false;
}

bool OutputFile::commit (juce::String& error)
{
    if (temporaryPath.empty())
        return true;

    int errorNumber = 0;
    if (::rename (temporaryPath.c_str(), targetPath.c_str()) == 0)
    {
        temporaries::forget (registrySlot);
        registrySlot = -1;
        temporaryPath.clear();
        syncFolder (folderOf (targetPath));
    }
    else
    {
        errorNumber = errno;
    }
    removeTemporary();
    if (errorNumber != 0)
        error = "cannot write " + file.getFullPathName() + ": " + describe (errorNumber);
    return errorNumber == 0;
}

bool commitOutputs (const std::vector<OutputFile*>& outputs, juce::String& error)
{
    temporaries::beginCommit();
    bool ok = true;
    for (auto* output : outputs)
        if (ok)
            ok = output->commit (error);
    temporaries::endCommit();
    return ok;
}

bool writeOutputFile (const juce::File& file, const void* data, size_t size, juce::String& error)
{
    OutputFile output (file);
    if (! output.open (error))
        return false;
    output.createStream()->write (data, size);
    return output.finish (error) && commitOutputs ({ &output }, error);
}

bool checkOutputFile (const juce::File& file, juce::String& error)
{
    const auto path = file.getFullPathName();
    Target target;
    juce::String reason;
    bool ok = resolve (path.toStdString(), target, reason);
    if (ok)
    {
        // In place the file itself is opened; otherwise a new file is made in its folder, and
        // an existing one must be writable for it to be replaced (as open insists).
        const bool writable = (target.inPlace || target.exists) ? ::faccessat (AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) == 0
                                                                : true;
        const bool folderWritable = target.inPlace || ::faccessat (AT_FDCWD, target.folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
        if (! writable || ! folderWritable)
        {
            reason = describe (errno);
            ok = false;
        }
    }
    if (! ok)
        error = "cannot write " + path + ": " + reason;
    return ok;
}

bool isStandardOutput (const juce::File& file)
{
    struct stat output {}, named {};
    return ::fstat (STDOUT_FILENO, &output) == 0
        && ::stat (file.getFullPathName().toRawUTF8(), &named) == 0
        && output.st_dev == named.st_dev && output.st_ino == named.st_ino;
}

bool nameTheSameOutput (const juce::File& first, const juce::File& second)
{
    // What the file system says, not how the paths are spelt: an existing file is its device
    // and inode, a new one its folder's device and inode and its name. Symbolic links, hard
    // links and bind mounts all come down to the same pair.
    struct Identity
    {
        bool known = false, exists = false;
        struct stat status {};
        std::string name;
    };

    auto identify = [] (const juce::File& file)
    {
        Identity identity;
        Target target;
        juce::String reason;
        if (! resolve (file.getFullPathName().toStdString(), target, reason))
            return identity;
        // A /proc link is only reached by opening it, so it is stat'ed through.
        identity.exists = target.exists || (target.inPlace && ::stat (target.path.c_str(), &target.status) == 0);
        identity.status = target.status;
        if (identity.exists)
        {
            identity.known = true;
        }
        else if (! target.inPlace && ::stat (target.folder.c_str(), &identity.status) == 0)
        {
            identity.known = true;
            identity.name = nameOf (target.path);
        }
        return identity;
    };

    const auto a = identify (first), b = identify (second);
    if (! a.known || ! b.known || a.exists != b.exists)
        return false;
    const bool samePlace = a.status.st_dev == b.status.st_dev && a.status.st_ino == b.status.st_ino;
    if (! a.exists)
        return samePlace && a.name == b.name;
    // A character device (/dev/null, say) keeps nothing that one output could spoil for the other.
    return samePlace && ! S_ISCHR (a.status.st_mode);
}
