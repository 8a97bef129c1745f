/*
 * Wraps one VST3 plug-in instance, loaded through JUCE's hosting, for offline processing and
 * inspection. load checks the bundle, instantiates its first plug-in and attaches the play head
 * and this object as a listener. prepare and release bracket processing and are re-run around
 * layout changes. Parameters are addressed by their VST3 id, read from JUCE's hosted parameter
 * IDs. State moves either in JUCE's own format or as raw component bytes through MemoryBStream.
 * Parameter and state-change notifications are queued under changeLock and drained by the take
 * methods.
 */
#include "PluginHost.h"

#include "ModuleFactory.h"
#include "Vst3Sdk.h"

namespace
{
    /** A growable IBStream over a juce::MemoryBlock, for IComponent::getState/setState. */
    class MemoryBStream final : public Steinberg::IBStream
    {
    public:
        MemoryBStream() = default;
        // length counts the valid bytes, while the block itself can be larger after doubling
        // growth.
        explicit MemoryBStream (juce::MemoryBlock initial) : data (std::move (initial)), length ((Steinberg::int64) data.getSize()) {}
        virtual ~MemoryBStream() = default;

        /** What was written, handed over without a copy. */
        juce::MemoryBlock takeData()
        {
            // Trims the spare capacity left by doubling, so only the bytes written are handed
            // back.
            data.setSize ((size_t) length);
            return std::move (data);
        }

        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID queryIid, void** obj) override
        {
            // Answers only for FUnknown and IBStream, adding a reference for the caller as the
            // interface contract requires.
            if (Steinberg::FUnknownPrivate::iidEqual (queryIid, Steinberg::FUnknown::iid)
                || Steinberg::FUnknownPrivate::iidEqual (queryIid, Steinberg::IBStream::iid))
            {
                addRef();
                *obj = this;
                return Steinberg::kResultOk;
            }

            *obj = nullptr;
            return Steinberg::kNoInterface;
        }

        // Lives on the stack of its user; the module must not keep it beyond the call.
        Steinberg::uint32 PLUGIN_API addRef() override    { return (Steinberg::uint32) ++refCount; }
        // The count is never used to delete the object.
        Steinberg::uint32 PLUGIN_API release() override   { return (Steinberg::uint32) --refCount; }

        Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override
        {
            if (buffer == nullptr || numBytes < 0)
                return Steinberg::kInvalidArgument;

            // Reads are clamped to the bytes left: asking for 10 with 4 left copies 4. A position
            // past the end makes available negative, which clamps to 0.
            const auto available = length - position;
            const auto count = (Steinberg::int32) juce::jlimit ((Steinberg::int64) 0, (Steinberg::int64) numBytes, available);
            if (count > 0)
                std::memcpy (buffer, static_cast<const char*> (data.getData()) + position, (size_t) count);
            position += count;

            if (numBytesRead != nullptr)
                *numBytesRead = count;
            return Steinberg::kResultOk;
        }

        Steinberg::tresult PLUGIN_API write (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesWritten) override
        {
            if (buffer == nullptr || numBytes < 0)
                return Steinberg::kInvalidArgument;

            // Grows by doubling: a state of megabytes arrives in many small writes.
            const auto end = (size_t) position + (size_t) numBytes;
            // Example: with a 100-byte block, a write of 10 at position 95 grows the block to
            // max(105, 200) = 200 and sets length to 105. New bytes are zeroed, so a gap left by
            // seeking past the end reads as zeros.
            if (end > data.getSize())
                data.setSize (juce::jmax (end, data.getSize() * 2), true);
            length = juce::jmax (length, (Steinberg::int64) end);
            if (numBytes > 0)
                std::memcpy (static_cast<char*> (data.getData()) + position, buffer, (size_t) numBytes);
            position += numBytes;

            if (numBytesWritten != nullptr)
                *numBytesWritten = numBytes;
            return Steinberg::kResultOk;
        }

        Steinberg::tresult PLUGIN_API seek (Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override
        {
            Steinberg::int64 target = pos;
            if (mode == kIBSeekCur)
                target = position + pos;
            else if (mode == kIBSeekEnd)
                target = length + pos;
            else if (mode != kIBSeekSet)
                return Steinberg::kInvalidArgument;

            // Targets past the end are accepted. A later read there returns 0 bytes, and a write
            // extends the data.
            if (target < 0)
                return Steinberg::kInvalidArgument;

            position = target;
            if (result != nullptr)
                *result = position;
            return Steinberg::kResultOk;
        }

        Steinberg::tresult PLUGIN_API tell (Steinberg::int64* pos) override
        {
            if (pos == nullptr)
                return Steinberg::kInvalidArgument;
            *pos = position;
            return Steinberg::kResultOk;
        }

    private:
        juce::MemoryBlock data;
        Steinberg::int64 length = 0, position = 0;
        int refCount = 1;
    };

    struct ComponentFinder final : juce::ExtensionsVisitor
    {
        // Records the IComponent of a VST3-hosted instance. For any other kind of instance it
        // stays null.
        void visitVST3Client (const VST3Client& client) override   { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    };

    Steinberg::Vst::IComponent* getComponent (juce::AudioPluginInstance& instance)
    {
        ComponentFinder finder;
        instance.getExtensions (finder);
        return finder.component;
    }

    /** Gives the component, then the controller, raw component bytes as a preset: the way a DAW
        restoring a project hands them over, with no copy through text. */
    struct ComponentStateLoader final : juce::ExtensionsVisitor
    {
        explicit ComponentStateLoader (const juce::MemoryBlock& bytes) : componentState (bytes) {}

        void visitVST3Client (const VST3Client& client) override
        {
            // The preset names the component's class; the one the instance saves now says which.
            MemoryBStream current (client.getPreset());
            Steinberg::Vst::PresetFile currentPreset (&current);
            // If the current preset cannot be parsed, the instance is left untouched.
            if (! currentPreset.readChunkList())
                return;

            MemoryBStream component (componentState), preset;
            // Wraps the bytes as the component chunk of a new preset stamped with that class id,
            // which setPreset then hands to the instance.
            if (Steinberg::Vst::PresetFile::savePreset (&preset, currentPreset.getClassID(), &component))
                client.setPreset (preset.takeData());
        }

        // This is a reference, so the loader must not outlive the block. setComponentState keeps
        // the block alive through the visit.
        const juce::MemoryBlock& componentState;
    };

    // Discrete parameters with more steps than this get no per-step texts.
    constexpr int maxStepTexts = 64;
}

//==============================================================================
PluginHost::~PluginHost()
{
    if (instance != nullptr)
    {
        // Removed first so that no change notification reaches this object while it is torn down.
        instance->removeListener (this);
        // Whoever opened an editor must have closed it by now: it must not outlive the instance.
        jassert (instance->getActiveEditor() == nullptr);
        // releaseResources runs only if prepareToPlay did.
        if (prepared)
            instance->releaseResources();

        // A JUCE plug-in runs its messages on this host's run loop, and releasing the last instance
        // shuts its JUCE down. Deliver what it still has queued first (the fake mouse moves of an
        // editor that hasEditor() created and dropped, for one), as a DAW's running loop would;
        // JUCE's debug build asserts when it shuts down with messages pending.
        if (auto* messages = juce::MessageManager::getInstanceWithoutCreating())
            if (messages->isThisTheMessageThread())
                messages->runDispatchLoopUntil (20);

        instance.reset();
    }
}

std::unique_ptr<PluginHost> PluginHost::load (const juce::File& bundle, double rate, int block, juce::String& error)
{
    std::unique_ptr<PluginHost> host (new PluginHost());
    // A non-positive rate falls back to 44100, and block sizes below 1 become 1.
    host->sampleRate = rate > 0.0 ? rate : 44100.0;
    host->blockSize = juce::jmax (1, block);

    if (! bundle.exists())
    {
        error = "no such bundle: " + bundle.getFullPathName();
        return nullptr;
    }

    juce::File binary;
    // Checks the binary before JUCE loads it, so a damaged module fails with a reason instead of a
    // fault.
    if (! checkModuleBinary (bundle, binary, error))
        return nullptr;

    juce::OwnedArray<juce::PluginDescription> found;
    host->format.findAllTypesForFile (found, bundle.getFullPathName());
    if (found.isEmpty())
    {
        error = "no VST3 plug-in found in " + bundle.getFullPathName();
        return nullptr;
    }

    // Only the first description is used when a bundle holds several plug-ins.
    host->description = *found.getFirst();
    host->instance = host->format.createInstanceFromDescription (host->description, host->sampleRate,
                                                                 host->blockSize, error);
    if (host->instance == nullptr)
    {
        // createInstanceFromDescription can fail without filling in error, so a generic message is
        // supplied.
        if (error.isEmpty())
            error = "the module could not be instantiated";
        return nullptr;
    }

    host->instance->setPlayHead (&host->playHead);
    host->instance->addListener (host.get());
    host->playHead.setSettings ({}, host->sampleRate);
    return host;
}

//==============================================================================
bool PluginHost::supportsLayout (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output)
{
    const bool wasPrepared = prepared;
    // Layouts are queried and changed on an unprepared instance, and the earlier prepared state is
    // restored afterwards.
    release();

    auto layout = instance->getBusesLayout();
    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
        return false;
    // Only the first bus in each direction is replaced; any other buses keep their current sets.
    layout.inputBuses.getReference (0) = input;
    layout.outputBuses.getReference (0) = output;
    const bool supported = instance->checkBusesLayoutSupported (layout);

    if (wasPrepared)
        prepare();
    return supported;
}

bool PluginHost::setLayout (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output)
{
    const bool wasPrepared = prepared;
    release();

    auto layout = instance->getBusesLayout();
    bool applied = false;
    if (! layout.inputBuses.isEmpty() && ! layout.outputBuses.isEmpty())
    {
        layout.inputBuses.getReference (0) = input;
        layout.outputBuses.getReference (0) = output;
        applied = instance->setBusesLayout (layout);
    }

    if (wasPrepared)
        prepare();
    return applied;
}

int PluginHost::getNumChannels() const
{
    // Takes the larger of the two totals, so a buffer with this many channels covers both inputs
    // and outputs.
    return juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
}

int PluginHost::getNumPrograms()
{
    // JUCE's program count is tried first. When it reports none, the count comes from the first
    // program list of the component's IUnitInfo.
    if (const auto fromParameter = instance->getNumPrograms(); fromParameter > 0)
        return fromParameter;

    auto* component = getComponent (*instance);
    if (component == nullptr)
        return 0;

    void* unitInfoPointer = nullptr;
    if (component->queryInterface (Steinberg::Vst::IUnitInfo::iid, &unitInfoPointer) != Steinberg::kResultOk
        || unitInfoPointer == nullptr)
        return 0;

    auto* unitInfo = static_cast<Steinberg::Vst::IUnitInfo*> (unitInfoPointer);
    int count = 0;
    Steinberg::Vst::ProgramListInfo list {};
    if (unitInfo->getProgramListCount() > 0 && unitInfo->getProgramListInfo (0, list) == Steinberg::kResultOk)
        count = (int) list.programCount;
    // Releases the reference that queryInterface added.
    unitInfo->release();
    return count;
}

//==============================================================================
juce::uint32 PluginHost::getVstId (const juce::AudioProcessorParameter& parameter)
{
    // JUCE's hosted VST3 parameters carry the numeric id as their parameter ID string. Other
    // parameters report 0.
    if (auto* withId = dynamic_cast<const juce::HostedAudioProcessorParameter*> (&parameter))
        return (juce::uint32) withId->getParameterID().getLargeIntValue();
    return 0;
}

std::vector<HostParameterInfo> PluginHost::getParameters() const
{
    std::vector<HostParameterInfo> result;
    const auto& parameters = instance->getParameters();

    for (auto* parameter : parameters)
    {
        HostParameterInfo info;
        info.index = parameter->getParameterIndex();
        info.vstId = getVstId (*parameter);
        // 1024 is the maximum text length asked of the plug-in.
        info.name = parameter->getName (1024);
        info.label = parameter->getLabel();
        info.defaultValue = parameter->getDefaultValue();
        info.defaultText = parameter->getText (info.defaultValue, 1024);
        info.numSteps = parameter->getNumSteps();
        info.discrete = parameter->isDiscrete();
        info.automatable = parameter->isAutomatable();
        info.minText = parameter->getText (0.0f, 1024);
        info.maxText = parameter->getText (1.0f, 1024);

        // The step texts sample the normalised range evenly: with 5 steps the values are 0, 0.25,
        // 0.5, 0.75 and 1.
        if (info.discrete && info.numSteps > 1 && info.numSteps <= maxStepTexts)
            for (int step = 0; step < info.numSteps; ++step)
                info.stepTexts.add (parameter->getText ((float) step / (float) (info.numSteps - 1), 1024));

        result.push_back (info);
    }

    return result;
}

juce::AudioProcessorParameter* PluginHost::findParameter (juce::uint32 vstId) const
{
    // Linear search, in which the first parameter with the id wins.
    for (auto* parameter : instance->getParameters())
        if (getVstId (*parameter) == vstId)
            return parameter;
    return nullptr;
}

juce::AudioProcessorParameter* PluginHost::findParameterByName (const juce::String& name) const
{
    // The comparison ignores case, and the first match wins if names repeat.
    for (auto* parameter : instance->getParameters())
        if (parameter->getName (1024).equalsIgnoreCase (name))
            return parameter;
    return nullptr;
}

bool PluginHost::setParameter (juce::uint32 vstId, float normalised)
{
    // NaN and infinities are rejected. Finite values outside 0..1 are clamped, so 1.5 sets 1.
    if (! std::isfinite (normalised))
        return false;

    if (auto* parameter = findParameter (vstId))
    {
        parameter->setValue (juce::jlimit (0.0f, 1.0f, normalised));
        return true;
    }
    return false;
}

float PluginHost::getParameter (juce::uint32 vstId) const
{
    if (auto* parameter = findParameter (vstId))
        return parameter->getValue();
    // An unknown id reads as 0, which looks the same as a parameter set to 0.
    return 0.0f;
}

//==============================================================================
void PluginHost::setTransport (const HostPlayHead::Settings& settings)
{
    playHead.setSettings (settings, sampleRate);
}

void PluginHost::setPlayHeadEnabled (bool shouldBeEnabled)
{
    // Disabling passes null, so the plug-in sees no play head at all rather than a stopped one.
    instance->setPlayHead (shouldBeEnabled ? &playHead : nullptr);
}

void PluginHost::prepare()
{
    if (prepared)
        return;

    // Rate and block size are set before prepareToPlay so the instance sees them while it
    // prepares.
    instance->setRateAndBufferSizeDetails (sampleRate, blockSize);
    instance->prepareToPlay (sampleRate, blockSize);
    // Reserves MIDI storage once. Every block is then processed with an empty MIDI buffer.
    midi.ensureSize (256);
    prepared = true;
}

void PluginHost::release()
{
    if (! prepared)
        return;

    instance->releaseResources();
    prepared = false;
}

void PluginHost::processBlock (juce::AudioBuffer<float>& block)
{
    // Prepares lazily, so callers need not call prepare first.
    prepare();

    // A host never hands over more than it announced; a longer buffer goes in announced-size pieces.
    for (int start = 0; start < block.getNumSamples() || start == 0; start += blockSize)
    {
        // Splits the buffer into pieces of at most blockSize: 1000 samples with a blockSize of 512
        // go as 512 and then 488. The start == 0 clause makes an empty buffer still produce one
        // zero-length call, after which the break ends the loop.
        const int length = juce::jmin (blockSize, block.getNumSamples() - start);
        // The piece points into the caller's channel memory at an offset, so the plug-in writes
        // its output in place.
        juce::AudioBuffer<float> piece (block.getArrayOfWritePointers(), block.getNumChannels(), start, length);
        midi.clear();
        instance->processBlock (piece, midi);
        // The transport advances by exactly the samples processed, keeping the time positions of
        // later blocks continuous.
        playHead.advance (length);
        if (length <= 0)
            break;
    }
}

void PluginHost::processInBlocks (juce::AudioBuffer<float>& signal, std::function<void (int)> progress)
{
    prepare();
    const int numChannels = signal.getNumChannels();
    // The scratch block has at least as many channels as the plug-in uses. Extra channels start
    // silent, and their output is dropped.
    const int hostChannels = juce::jmax (numChannels, getNumChannels());
    juce::AudioBuffer<float> block (hostChannels, blockSize);

    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        const int length = juce::jmin (blockSize, signal.getNumSamples() - start);
        // The last block may be shorter. Passing avoidReallocating keeps the existing storage.
        block.setSize (hostChannels, length, false, false, true);
        block.clear();
        for (int channel = 0; channel < numChannels; ++channel)
            block.copyFrom (channel, 0, signal, channel, start, length);

        processBlock (block);

        for (int channel = 0; channel < numChannels; ++channel)
            signal.copyFrom (channel, start, block, channel, 0, length);

        // progress receives the number of samples done so far, e.g. 512 and then 1000.
        if (progress)
            progress (start + length);
    }
}

//==============================================================================
juce::MemoryBlock PluginHost::getState()
{
    juce::MemoryBlock state;
    // Uses JUCE's own state format for the instance, to be read back by setState.
    instance->getStateInformation (state);
    return state;
}

void PluginHost::setState (const juce::MemoryBlock& state)
{
    instance->setStateInformation (state.getData(), (int) state.getSize());
}

juce::MemoryBlock PluginHost::getComponentState()
{
    auto* component = getComponent (*instance);
    if (component == nullptr)
        return {};

    MemoryBStream stream;
    // The component writes its raw state into the growable stream, and a failure gives an empty
    // block.
    if (component->getState (&stream) != Steinberg::kResultOk)
        return {};
    return stream.takeData();
}

void PluginHost::setComponentState (const juce::MemoryBlock& componentState)
{
    // The controller re-reads every parameter when it is given the bytes, as after a DAW restores
    // a project. JUCE's own state form would carry them as base64 in XML, parsed again: seconds
    // for a state of megabytes.
    ComponentStateLoader loader (componentState);
    // For an instance that is not VST3-hosted, the visitor is never called and nothing changes.
    instance->getExtensions (loader);
}

//==============================================================================
void PluginHost::audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue)
{
    ParameterChange change;
    change.index = parameterIndex;
    change.value = newValue;
    const auto& parameters = instance->getParameters();
    // The index is checked against the parameter list. Out of range, vstId keeps its default.
    if (juce::isPositiveAndBelow (parameterIndex, parameters.size()))
        change.vstId = getVstId (*parameters[parameterIndex]);

    // The lock covers both the queue and the callback, so swapping the callback cannot race a
    // notification. The callback runs with the lock held.
    const juce::ScopedLock lock (changeLock);
    changes.push_back (change);
    if (changeCallback)
        changeCallback (change);
}

std::vector<ParameterChange> PluginHost::takeParameterChanges()
{
    const juce::ScopedLock lock (changeLock);
    // Swaps the queue out under the lock, so each change is returned exactly once.
    return std::exchange (changes, {});
}

void PluginHost::setParameterChangeCallback (std::function<void (const ParameterChange&)> callback)
{
    const juce::ScopedLock lock (changeLock);
    changeCallback = std::move (callback);
}

void PluginHost::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    // JUCE's hosting turns the module's setDirty into this flag; latency, program and parameter
    // info changes are not state edits.
    if (! details.nonParameterStateChanged)
        return;

    const juce::ScopedLock lock (changeLock);
    ++stateChanges;
    if (stateChangeCallback)
        stateChangeCallback();
}

int PluginHost::takeStateChangeCount()
{
    const juce::ScopedLock lock (changeLock);
    // Reads and resets the count in one step under the lock, so no edit is counted twice or lost.
    return std::exchange (stateChanges, 0);
}

void PluginHost::setStateChangeCallback (std::function<void()> callback)
{
    const juce::ScopedLock lock (changeLock);
    stateChangeCallback = std::move (callback);
}
