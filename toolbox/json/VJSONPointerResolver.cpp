/*
 * Resolves reference objects, whose ref member holds a string "document#/pointer", to the values
 * they point at: within the resolver's root, or in another document loaded through the file layer
 * that `detail::JSONDocuments()` gives. One reference goes through `ResolveOnePointer`, `Resolve`
 * and `_Step`, then `ResolvePointerURI`, which uses `LoadDocument` and `ResolvePointerString`, and
 * finally `ResolveOnePart`. `ResolveRecursively` resolves a whole value: it follows chains,
 * descends with `_ResolveContents`, and with patch merges a reference's members over its target
 * (`_PatchLink`, `_ResolveMerged`). One `Context` per run holds the resolving stack for cycles,
 * the memoised steps and chain ends (keyed by object and document root), the handled objects and
 * arrays, and the merge counters. Errors are not thrown but recorded in `fErrors`, and a
 * remembered failure is recorded again on each reuse.
 */
#include "toolbox/json/VJSONPointerResolver.h"

#include "toolbox/json/StJSONNestingGuard.h"
#include "toolbox/json/VJSONArray.h"
#include "toolbox/json/VJSONObject.h"
#include "toolbox/json/VJSONPropertyIterator.h"
#include "toolbox/kernel/errors/VErrorBase.h"
#include "toolbox/kernel/errors/VErrorContext.h"
#include "toolbox/kernel/hooks/VKernelHooks.h"
#include "toolbox/kernel/strings/HexDigit.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace zorn
{

namespace
{

// Views the string's UTF-16 buffer without copying. The view stays valid only while `inText` lives
// unchanged.
std::u16string_view Units(const VString& inText)
{
    return {reinterpret_cast<const char16_t*>(inText.GetCPointer()), static_cast<size_t>(inText.GetLength())};
}

VString FromUnits(std::u16string_view inUnits)
{
    return VString(reinterpret_cast<const UniChar*>(inUnits.data()), static_cast<int32_t>(inUnits.size()));
}

const VString& RefName()
{
    // Built once, on first use, from the resolver's ref member name.
    static const VString sName(reinterpret_cast<const UniChar*>(VJSONPointerResolver::sRefPropertyName));
    return sName;
}

// Only the text is lowered, and only ASCII letters, so `inScheme` must be given in lowercase. For
// example, "HTTPS:x" matches u"https:".
bool BeginsWithScheme(std::u16string_view inText, std::u16string_view inScheme)
{
    if (inText.size() < inScheme.size())
    {
        return false;
    }
    for (size_t i = 0; i < inScheme.size(); ++i)
    {
        char16_t unit = inText[i];
        if (unit >= u'A' && unit <= u'Z')
        {
            unit = static_cast<char16_t>(unit - u'A' + u'a');
        }
        if (unit != inScheme[i])
        {
            return false;
        }
    }
    return true;
}

// "~1" becomes "/" and "~0" becomes "~", in one pass (as replacing every "~1" and then every "~0"
// would, so "~01" gives "~1"), linear however many escapes the part holds.
std::u16string UnescapePart(std::u16string_view inPart)
{
    std::u16string part;
    part.reserve(inPart.size());
    // For example, "a~1b~0c" gives "a/b~c". A lone "~" at the end, or "~2", is kept as it is.
    for (size_t i = 0; i < inPart.size(); ++i)
    {
        if (inPart[i] == u'~' && i + 1 < inPart.size() && (inPart[i + 1] == u'0' || inPart[i + 1] == u'1'))
        {
            // Pre-increment consumes the digit, so the loop's own increment moves past the escape.
            part.push_back(inPart[++i] == u'1' ? u'/' : u'~');
        }
        else
        {
            part.push_back(inPart[i]);
        }
    }
    return part;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The file cache (the VFilePath forms are in the file layer)

VJSONValue VJSONFileCache::GetValueForPosixPath(const VString& inPosixPath) const
{
    // Lookup is by the path's exact units. A missing path gives an undefined value.
    auto found = fValues.find(std::u16string(Units(inPosixPath)));
    return found == fValues.end() ? VJSONValue() : found->second;
}

void VJSONFileCache::SetValueForPosixPath(const VString& inPosixPath, const VJSONValue& inValue)
{
    std::u16string key(Units(inPosixPath));
    // Storing undefined removes the entry, so the cache never holds an undefined value.
    if (inValue.IsUndefined())
    {
        fValues.erase(key);
    }
    else
    {
        fValues[key] = inValue;
    }
}

// ---------------------------------------------------------------------------------------------
// Construction and errors

VJSONPointerResolver::VJSONPointerResolver(const VJSONValue& inRoot, IFolder* inBaseFolder,
                                           VFileSystemNamespace* inFileSystems, VJSONFileCache* inCache)
    : fRoot(inRoot), fCache(inCache != nullptr ? VRefPtr<VJSONFileCache>(inCache)
                                               : VRefPtr<VJSONFileCache>(new VJSONFileCache(), true))
{
    // Only the file layer makes folders and namespaces, and it installs its entries before main.
    const detail::VJSONDocumentAccess* access = detail::JSONDocuments();
    // With no file layer, the base folder and file systems are dropped, so only references into
    // the root itself can load. `LoadDocument` records an error for any other document.
    if (access == nullptr)
    {
        return;
    }
    if (inBaseFolder != nullptr)
    {
        fBaseFolder = inBaseFolder;
        // The folder is kept alive, through the file layer's reference-count accessor, for as long
        // as the resolver lives.
        fBaseFolderHold = VRefPtr<IRefCountable>(access->fFolderRefCount(inBaseFolder));
    }
    if (inFileSystems != nullptr)
    {
        fFileSystems = inFileSystems;
        fFileSystemsHold = VRefPtr<IRefCountable>(access->fNamespaceRefCount(inFileSystems));
    }
}

VJSONPointerResolver::~VJSONPointerResolver()
{
    // `fErrors` is created lazily by `_ThrowError`, so it may still be null here.
    if (fErrors != nullptr)
    {
        fErrors->Release();
    }
}

void VJSONPointerResolver::_ThrowError(VError inError, const VString* inPointerURI,
                                       const VString* inReferredPath)
{
    // The error object carries the "p1" and "p2" parameters only so that its description, which
    // becomes the message, can mention the pointer and the path.
    VRefPtr<VErrorBase> error(new VErrorBase(inError), true);
    if (inPointerURI != nullptr)
    {
        error->SetString(VString("p1"), *inPointerURI);
    }
    if (inReferredPath != nullptr)
    {
        error->SetString(VString("p2"), *inReferredPath);
    }
    VString message;
    error->GetErrorDescription(message);

    OsType component = ComponentOfVError(inError);
    // The component is a four-character code, unpacked high byte first into letters with a
    // terminator.
    const char letters[5] = {static_cast<char>(component >> 24), static_cast<char>(component >> 16),
                             static_cast<char>(component >> 8), static_cast<char>(component), 0};
    VRefPtr<VJSONObject> record(new VJSONObject(), true);
    record->SetProperty(VString("code"), VJSONValue(static_cast<double>(NumberOfVError(inError))));
    record->SetProperty(VString("component"), VJSONValue(VString(letters)));
    record->SetProperty(VString("message"), VJSONValue(message));
    if (inPointerURI != nullptr)
    {
        record->SetProperty(VString("pointerURI"), VJSONValue(*inPointerURI));
    }
    if (inReferredPath != nullptr)
    {
        record->SetProperty(VString("referredPath"), VJSONValue(*inReferredPath));
    }
    if (fErrors == nullptr)
    {
        // The array is created on the first error, and `_ErrorCount` reports 0 until then.
        fErrors = new VJSONArray();
    }
    fErrors->Push(VJSONValue(record.Get()));
}

void VJSONPointerResolver::_ThrowURIError(const Context& inContext, VError inError)
{
    // The pointer text the context currently names becomes the record's `pointerURI`.
    _ThrowError(inError, &inContext.fCurrentPointer, nullptr);
}

void VJSONPointerResolver::DecodeURIText(VString& ioText)
{
    std::u16string_view text = Units(ioText);
    // Text without '%' is only composed. Otherwise, for example, "caf%C3%A9" decodes to "café",
    // while "%ZZ" or a trailing "%4" stay as written.
    if (text.find(u'%') == std::u16string_view::npos)
    {
        ioText.Compose();
        return;
    }
    std::u16string decoded;
    decoded.reserve(text.size());
    std::string bytes;
    size_t i = 0;
    while (i < text.size())
    {
        // A run of "%XX" escapes is one UTF-8 byte sequence; a '%' among the last two units, or
        // without two hexadecimal digits, is copied as it is.
        size_t runStart = i;
        bytes.clear();
        while (i + 2 < text.size() && text[i] == u'%' && HexDigitValue(text[i + 1]) >= 0 &&
               HexDigitValue(text[i + 2]) >= 0)
        {
            // Two hex digits make one byte. For example, "%C3" gives 0xC3.
            bytes.push_back(static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2])));
            i += 3;
        }
        if (bytes.empty())
        {
            decoded.push_back(text[i]);
            ++i;
            continue;
        }
        VString run;
        if (run.FromBlock(bytes.data(), bytes.size(), CharSet::VTC_UTF_8))
        {
            decoded.append(Units(run));
        }
        else
        {
            // Bytes that are no UTF-8 stay escaped rather than turning into other characters.
            decoded.append(text.substr(runStart, i - runStart));
        }
    }
    ioText = FromUnits(decoded);
    ioText.Compose();
}

// ---------------------------------------------------------------------------------------------
// One reference

bool VJSONPointerResolver::ResolveOnePointer(VJSONObject* inObject, bool inResolveOnTheWay,
                                             VJSONValue& outValue)
{
    StErrorContextInstaller errors(false, true);
    Context context;
    context.fResolveOnTheWay = inResolveOnTheWay;
    // `outValue` starts as the object itself, so a failure leaves the caller's value unchanged. A
    // null object gives false at once.
    outValue.SetObject(inObject);
    if (inObject == nullptr)
    {
        return false;
    }
    bool onStack = false;
    bool descend = false;
    return Resolve(context, outValue, nullptr, &onStack, &descend);
}

bool VJSONPointerResolver::Resolve(Context& ioContext, VJSONValue& ioValue,
                                   VRefPtr<VJSONPointerResolver>* outNewResolver, bool* outOnStack,
                                   bool* outDescend)
{
    *outOnStack = false;
    *outDescend = false;
    VJSONObject* object = ioValue.GetObject();
    if (object == nullptr)
    {
        *outDescend = ioValue.IsArray();
        return false;
    }
    const Context::Step* step = _Step(ioContext, object, outOnStack, outDescend);
    if (step == nullptr)
    {
        return false;
    }
    // A new resolver is handed out only when the step loaded another document, so references
    // inside it resolve against that document.
    if (outNewResolver != nullptr && step->fDocument.Get() != nullptr)
    {
        *outNewResolver = step->fDocument;
    }
    // Returns true whenever a step exists, even when a failed walk left its target undefined.
    // Patching is skipped then, and the value becomes undefined.
    if (ioContext.fPatch && !step->fTarget.IsUndefined())
    {
        PatchPointerValue(ioContext, ioValue, step->fTarget);
    }
    else
    {
        ioValue = step->fTarget;
    }
    return true;
}

VJSONPointerResolver::LinkKey VJSONPointerResolver::_KeyOf(const VJSONObject* inObject) const
{
    // The key pairs the object with this resolver's root (object or array). The same object
    // reached through different documents therefore gets separate steps and chain ends.
    const void* root = fRoot.GetObject();
    if (root == nullptr)
    {
        root = fRoot.GetArray();
    }
    return LinkKey{inObject, root};
}

size_t VJSONPointerResolver::_ErrorCount() const
{
    return fErrors != nullptr ? fErrors->GetCount() : 0;
}

VJSONPointerResolver::Failure VJSONPointerResolver::_FailureSince(size_t inCount)
{
    // Captures the latest record only if errors were added since `inCount`. The owner is kept so
    // `_Repeat` can record the failure in the right resolver again.
    Failure failure;
    failure.fOwner = VRefPtr<VJSONPointerResolver>(this);
    if (_ErrorCount() > inCount)
    {
        failure.fRecord = VRefPtr<VJSONObject>(fErrors->GetAt(fErrors->GetCount() - 1).GetObject());
    }
    return failure;
}

void VJSONPointerResolver::_Repeat(const Failure& inFailure)
{
    if (inFailure.fRecord.Get() != nullptr && inFailure.fOwner.Get() != nullptr)
    {
        // The record is copied into a fresh object each time, so every reuse adds its own entry.
        // An empty failure adds nothing.
        VRefPtr<VJSONObject> copy(new VJSONObject(), true);
        copy->MergeWith(inFailure.fRecord.Get(), false);
        inFailure.fOwner->fErrors->Push(VJSONValue(copy.Get()));
    }
}

const VJSONPointerContext::Step* VJSONPointerResolver::_Step(Context& ioContext, VJSONObject* inObject,
                                                             bool* outOnStack, bool* outDescend)
{
    *outOnStack = false;
    *outDescend = false;
    // A reference already on the resolving stack is only reported. The caller decides whether that
    // counts as a cycle.
    if (ioContext.IsResolving(inObject))
    {
        *outOnStack = true;
        return nullptr;
    }
    const LinkKey key = _KeyOf(inObject);
    if (auto known = ioContext.fSteps.find(key); known != ioContext.fSteps.end())
    {
        // A memoised step is reused, and its failure is recorded again so each holder that meets
        // it gets the error.
        _Repeat(known->second.fFailure);
        return &known->second;
    }
    // An object already met that has no memoised step gives nullptr without descend. This covers a
    // plain object already walked, or one whose reference led back to itself, so shared objects
    // are walked once.
    if (!ioContext.fHandled.try_emplace(inObject, inObject).second)
    {
        return nullptr;
    }
    VJSONValue reference = inObject->GetProperty(RefName());
    if (!reference.IsString())
    {
        *outDescend = true;
        return nullptr;
    }
    VString text;
    reference.GetString(text);

    Context::Step step;
    step.fLink = VRefPtr<VJSONObject>(inObject);
    const size_t before = _ErrorCount();
    // A pointer's walk resolves the references it meets on the way, which walk their own pointers:
    // that nesting holds a level of the one depth bound, so that a chain of references through
    // pointers cannot run the stack out ('zorn' 108 for the reference that goes too deep).
    StJSONNestingGuard guard;
    if (guard.Failed())
    {
        // The target stays undefined, so this step fails like any other.
        _ThrowError(VE_JSON_NESTING_TOO_DEEP, &text, nullptr);
    }
    else
    {
        // The stack is cut back to its depth before the walk, balancing the push whatever the walk
        // did.
        const size_t depth = ioContext.fResolving.size();
        ioContext.PushResolving(inObject);
        VJSONValue documentRoot;
        VRefPtr<IRefCountable> folderHold;
        IFolder* folder = nullptr;
        ResolvePointerURI(ioContext, text, step.fTarget, &documentRoot, &folderHold, &folder);
        ioContext.PopResolving(depth);
        // A document root is set only for another document. The child resolver gets that
        // document's folder and shares the file systems and cache, so relative references inside
        // it resolve from there.
        if (!documentRoot.IsUndefined())
        {
            step.fDocument = VRefPtr<VJSONPointerResolver>(
                new VJSONPointerResolver(documentRoot, folder, fFileSystems, fCache.Get()), true);
        }
    }
    if (step.fTarget.IsUndefined())
    {
        step.fFailure = _FailureSince(before);
    }
    // The handled mark stays only when the reference targets itself. Otherwise the memo in
    // `fSteps` answers later meetings under this key.
    if (step.fTarget.GetObject() != inObject)
    {
        ioContext.fHandled.erase(inObject);
    }
    // The step is memoised even when it failed, so its failure is repeated instead of being walked
    // again.
    return &ioContext.fSteps.insert_or_assign(key, std::move(step)).first->second;
}

bool VJSONPointerResolver::ResolvePointerURI(Context& ioContext, const VString& inText, VJSONValue& outValue,
                                             VJSONValue* outDocumentRoot,
                                             VRefPtr<IRefCountable>* outFolderHold, IFolder** outFolder)
{
    outValue.SetUndefined();
    std::u16string_view text = Units(inText);
    size_t hash = text.find(u'#');
    // The text splits at the first '#'. For example, "other.json#/a/b" gives document "other.json"
    // and fragment "/a/b", and "#/x" gives an empty document, which means this root.
    std::u16string_view documentUnits = hash == std::u16string_view::npos ? text : text.substr(0, hash);
    VString document = FromUnits(documentUnits);
    VString fragment = hash == std::u16string_view::npos ? VString() : FromUnits(text.substr(hash + 1));
    DecodeURIText(document);
    DecodeURIText(fragment);
    // Trimming comes after decoding, so escaped spaces at either end are removed too.
    document.TrimUniChar(u' ');

    // Errors of this reference name it, also before its walk begins.
    VString outer = std::move(ioContext.fCurrentPointer);
    ioContext.fCurrentPointer = inText;
    bool resolved = false;
    std::u16string_view scheme = Units(document);
    // Absolute http, https and file URIs are not loaded. The scheme is matched case-insensitively,
    // so "FILE:" is refused as well.
    if (BeginsWithScheme(scheme, u"http:") || BeginsWithScheme(scheme, u"https:") ||
        BeginsWithScheme(scheme, u"file:"))
    {
        _ThrowURIError(ioContext, VE_JSON_POINTER_UNSUPPORTED);
    }
    else
    {
        VJSONValue root;
        VRefPtr<IRefCountable> folderHold;
        IFolder* folder = nullptr;
        if (LoadDocument(ioContext, inText, document, root, folderHold, folder))
        {
            // The walk runs on a copy, so `outValue` stays undefined if a part fails.
            VJSONValue value = root;
            if (ResolvePointerString(ioContext, fragment, value))
            {
                outValue = std::move(value);
                resolved = true;
                if (outDocumentRoot != nullptr && !document.IsEmpty())
                {
                    *outDocumentRoot = root;
                }
                if (outFolderHold != nullptr)
                {
                    *outFolderHold = folderHold;
                }
                if (outFolder != nullptr)
                {
                    *outFolder = folder;
                }
            }
        }
    }
    ioContext.fCurrentPointer = std::move(outer);
    return resolved;
}

bool VJSONPointerResolver::LoadDocument(Context& ioContext, const VString& inText,
                                        const VString& inDocumentPart, VJSONValue& outRoot,
                                        VRefPtr<IRefCountable>& outFolderHold, IFolder*& outFolder)
{
    // An empty document part means this resolver's own root and base folder.
    if (inDocumentPart.IsEmpty())
    {
        outRoot = fRoot;
        outFolderHold = fBaseFolderHold;
        outFolder = fBaseFolder;
        return true;
    }
    const detail::VJSONDocumentAccess* access = detail::JSONDocuments();
    if (access == nullptr)
    {
        // Without the file layer there is no folder to look in.
        _ThrowError(VE_JSON_POINTER_NO_DOCUMENT, &inText, &inDocumentPart);
        return false;
    }
    // The file layer loads the named document relative to the folder and reports its root, folder
    // and hold, or records its own error.
    return access->fLoadFileDocument(*this, ioContext, inText, inDocumentPart, outRoot, outFolderHold,
                                     outFolder);
}

bool VJSONPointerResolver::ResolvePointerString(Context& ioContext, const VString& inFragment,
                                                VJSONValue& ioValue)
{
    std::u16string_view fragment = Units(inFragment);
    if (fragment.empty())
    {
        // An empty fragment selects the whole document.
        return true;
    }
    if (fragment.front() != u'/')
    {
        _ThrowURIError(ioContext, VE_JSON_POINTER_BAD_SYNTAX);
        return false;
    }
    size_t start = 1;
    while (true)
    {
        // Parts are split at every '/'. For example, "/a//b" gives "a", "", "b", and "/" alone
        // gives one empty part, a member named "".
        size_t end = fragment.find(u'/', start);
        std::u16string_view part = fragment.substr(
            start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start);
        if (!ResolveOnePart(ioContext, ioValue, FromUnits(part)))
        {
            return false;
        }
        if (end == std::u16string_view::npos)
        {
            return true;
        }
        start = end + 1;
    }
}

bool VJSONPointerResolver::ResolveOnePart(Context& ioContext, VJSONValue& ioValue, const VString& inPart)
{
    // Unescaping comes after splitting, so "~1" yields a '/' inside a part rather than a
    // separator.
    std::u16string part = UnescapePart(Units(inPart));
    if (VJSONArray* array = ioValue.GetArray())
    {
        if (part == u"-")
        {
            // "-", the past-the-end token of JSON Pointer, has no element to read.
            _ThrowURIError(ioContext, VE_JSON_POINTER_UNSUPPORTED);
            return false;
        }
        bool digits =
            !part.empty() && std::all_of(part.begin(), part.end(),
                                         [](char16_t inUnit) { return inUnit >= u'0' && inUnit <= u'9'; });
        // Only plain decimal indexes are accepted: "0" and "12" pass, while "01", "" and "1a" are
        // bad syntax.
        if (!digits || (part.size() > 1 && part.front() == u'0'))
        {
            _ThrowURIError(ioContext, VE_JSON_POINTER_BAD_SYNTAX);
            return false;
        }
        // More digits than any count can have is past the end too.
        size_t index = SIZE_MAX;
        // Up to 18 digits are accumulated; for example, "12" gives 1*10+2 = 12. Longer parts keep
        // `SIZE_MAX` and fail the bound test below.
        if (part.size() <= 18)
        {
            index = 0;
            for (char16_t unit : part)
            {
                index = index * 10 + static_cast<size_t>(unit - u'0');
            }
        }
        VJSONValue element;
        // An undefined element counts as not found, like an index past the end.
        if (index >= array->GetCount() || !array->GetAt(index, element) || element.IsUndefined())
        {
            _ThrowURIError(ioContext, VE_JSON_POINTER_NOT_FOUND);
            return false;
        }
        ioValue = std::move(element);
        return true;
    }
    if (!ioValue.IsObject())
    {
        _ThrowURIError(ioContext, VE_JSON_POINTER_NOT_CONTAINER);
        return false;
    }
    const VString name = FromUnits(part);
    // A reference met in the middle of a path is replaced by its target before the member is read.
    // A plain object yields no step and is read as it is.
    if (ioContext.fResolveOnTheWay)
    {
        bool onStack = false;
        bool descend = false;
        VJSONObject* object = ioValue.GetObject();
        const Context::Step* step = _Step(ioContext, object, &onStack, &descend);
        if (onStack)
        {
            // The object is still being resolved by an enclosing reference, so following it would
            // loop.
            _ThrowURIError(ioContext, VE_JSON_POINTER_CYCLE);
            return false;
        }
        if (step != nullptr)
        {
            // With patch the reference's own members override its target's: the member is taken
            // from where the merge would put it, without making the merged object.
            if (ioContext.fPatch && step->fTarget.IsObject() && !name.EqualToStringRaw(RefName()))
            {
                // The ref member itself is never taken from the reference. Its other own members
                // win over the target's.
                VJSONValue own = object->GetOwnProperty(name);
                if (!own.IsUndefined())
                {
                    ioValue = std::move(own);
                    return true;
                }
            }
            ioValue = step->fTarget;
        }
    }
    VJSONValue member = ioValue.GetProperty(name);
    if (member.IsUndefined())
    {
        _ThrowURIError(ioContext, VE_JSON_POINTER_NOT_FOUND);
        return false;
    }
    ioValue = std::move(member);
    return true;
}

void VJSONPointerResolver::PatchPointerValue(Context& /*ioContext*/, VJSONValue& ioValue,
                                             const VJSONValue& inTarget)
{
    // Anything other than two objects gets the target as it is.
    const VJSONObject* reference = ioValue.GetObject();
    const VJSONObject* target = inTarget.GetObject();
    if (target == nullptr || reference == nullptr)
    {
        ioValue = inTarget;
        return;
    }
    bool onlyReference = true;
    for (VJSONPropertyConstOrderedIterator i(reference,
                                             VJSONPropertyConstOrderedIterator::eOwnPropertiesOnly);
         i.IsValid(); ++i)
    {
        if (!i.GetName().EqualToStringRaw(RefName()))
        {
            onlyReference = false;
            break;
        }
    }
    // A reference holding nothing but its ref member gets its target unchanged, with no copy made.
    if (onlyReference)
    {
        ioValue = inTarget;
        return;
    }
    // The target's members are copied first, then the reference's, except ref, replace those of
    // the same name. For example, target {a:1,b:2} and reference members {b:3} give {a:1,b:3}.
    VRefPtr<VJSONObject> merged(new VJSONObject(), true);
    for (VJSONPropertyConstOrderedIterator i(target, VJSONPropertyConstOrderedIterator::eOwnPropertiesOnly);
         i.IsValid(); ++i)
    {
        merged->SetProperty(i.GetName(), i.GetValue());
    }
    for (VJSONPropertyConstOrderedIterator i(reference,
                                             VJSONPropertyConstOrderedIterator::eOwnPropertiesOnly);
         i.IsValid(); ++i)
    {
        if (!i.GetName().EqualToStringRaw(RefName()))
        {
            merged->SetProperty(i.GetName(), i.GetValue());
        }
    }
    ioValue.SetObject(merged.Get());
}

// ---------------------------------------------------------------------------------------------
// Throughout a value

void VJSONPointerResolver::ResolveRecursively(VJSONValue& ioValue, bool inPatch,
                                              std::vector<VRefPtr<IFile>>* outFiles)
{
    // Each call starts a fresh context, so memos, cycle marks and merge counts do not carry over
    // between calls.
    Context context;
    context.fPatch = inPatch;
    context.fResolveOnTheWay = true;
    StErrorContextInstaller errors(false, true);

    _ResolveRecursively(context, ioValue);
    const detail::VJSONDocumentAccess* access = detail::JSONDocuments();
    if (outFiles != nullptr && access != nullptr && !context.fLoadedFiles.empty())
    {
        // Loaded files are reported only when the file layer exists and something was loaded.
        access->fCollectFiles(context, *outFiles);
    }
    VError last = errors.GetLastError();
    // An error raised elsewhere during the run, when none was recorded here, is recorded so the
    // caller still sees a failure.
    if (last != VE_OK && fErrors == nullptr)
    {
        _ThrowError(last, nullptr, nullptr);
    }
}

bool VJSONPointerResolver::_ResolveRecursively(Context& ioContext, VJSONValue& ioValue)
{
    StJSONNestingGuard guard;
    if (guard.Failed())
    {
        // Too deep a nesting returns false without a record, which leaves the holder's value as it
        // was.
        return false;
    }
    // A reference is followed to the end of its chain (a target may be a reference itself, in this
    // document or another), so the holder gets the final value; each link is held on the resolving
    // stack meanwhile, so a chain that comes back to one of its links is a cycle (908). Each link
    // is followed once in a run (_Step) and remembered with what a holder gets through it, so a
    // link met again, in any chain, ends the walk at once.
    struct Link
    {
        VRefPtr<VJSONObject> fObject;
        VRefPtr<VJSONPointerResolver> fOwner;
    };
    std::vector<Link> links;
    VRefPtr<VJSONPointerResolver> owner(this);
    VJSONValue end = ioValue;
    bool descend = ioValue.IsArray();
    bool failed = false;
    Failure failure;
    const Context::ChainEnd* known = nullptr;
    const size_t chainStart = ioContext.fResolving.size();
    while (VJSONObject* current = end.GetObject())
    {
        // A chain end remembered under the current document's key ends the walk and supplies the
        // result.
        if (auto found = ioContext.fChainEnds.find(owner->_KeyOf(current));
            found != ioContext.fChainEnds.end())
        {
            known = &found->second;
            break;
        }
        // Keeps the current link alive, since `end` is overwritten with its target below.
        VRefPtr<VJSONObject> hold(current);
        bool onStack = false;
        bool descendEnd = false;
        const Context::Step* step = owner->_Step(ioContext, current, &onStack, &descendEnd);
        if (step == nullptr)
        {
            // Being on the stack before any link was followed is left alone here. Only a chain
            // that returns to one of its links is a cycle.
            if (onStack && !links.empty())
            {
                const size_t before = owner->_ErrorCount();
                owner->_ThrowURIError(ioContext, VE_JSON_POINTER_CYCLE);
                failure = owner->_FailureSince(before);
                failed = true;
            }
            else
            {
                // A plain object or array at the end of the chain may need its contents resolved.
                descend = descendEnd;
            }
            break;
        }
        links.push_back(Link{std::move(hold), owner});
        if (step->fTarget.IsUndefined())
        {
            failure = step->fFailure;
            failed = true;
            break;
        }
        // Each followed link stays on the stack until the whole chain is done, then the stack is
        // cut back to `chainStart`.
        ioContext.PushResolving(current);
        if (step->fDocument.Get() != nullptr)
        {
            // Later links are keyed and stepped in the document the previous reference loaded.
            owner = step->fDocument;
        }
        end = step->fTarget;
        descend = end.IsArray();
    }
    ioContext.PopResolving(chainStart);

    VJSONValue result;
    if (known != nullptr)
    {
        // The remembered result, its owner and its failure are taken over, and the failure is
        // recorded again for this holder.
        result = known->fValue;
        owner = known->fOwner;
        failure = known->fFailure;
        _Repeat(failure);
    }
    else if (!failed)
    {
        result = end;
        // Contents are resolved only when the chain ended without failure on something to descend
        // into.
        if (descend)
        {
            // The contents are resolved against the document they belong to.
            owner->_ResolveContents(ioContext, result);
        }
    }
    // Each link takes what a holder gets through it, from the last: the end, or with patch the
    // end merged with the members of the links from it on.
    for (auto link = links.rbegin(); link != links.rend(); ++link)
    {
        const LinkKey key = link->fOwner->_KeyOf(link->fObject.Get());
        if (auto found = ioContext.fChainEnds.find(key); found != ioContext.fChainEnds.end())
        {
            // Remembered meanwhile, by a merged object's member that led back through this link.
            result = found->second.fValue;
            failure = found->second.fFailure;
            continue;
        }
        const VJSONValue target = result;
        // A failed chain leaves `result` undefined, and every link remembers that undefined
        // result.
        if (ioContext.fPatch && !target.IsUndefined())
        {
            const size_t before = link->fOwner->_ErrorCount();
            // `_PatchLink` may return undefined when the merge allowance is exceeded, and that
            // failure is then remembered for this link.
            result = link->fOwner->_PatchLink(ioContext, link->fObject.Get(), target);
            if (result.IsUndefined())
            {
                failure = link->fOwner->_FailureSince(before);
            }
        }
        // `try_emplace` keeps any earlier entry, so the first chain end stored for a key wins.
        ioContext.fChainEnds.try_emplace(key, Context::ChainEnd{link->fObject, result, owner, failure});
        if (VJSONObject* merged = result.GetObject(); merged != nullptr && merged != target.GetObject())
        {
            // A merged object's members are resolved once it is remembered, so that one leading
            // back to the link gets the merged object (a cycle, as the same reference gives
            // without patch): the link's own in the link's document, the target's in the target's.
            _ResolveMerged(ioContext, merged, link->fObject.Get(), *link->fOwner, *owner);
        }
    }
    // No link was followed, so the value was no reference. Its contents may have been resolved in
    // place, and false tells the holder there is nothing to replace.
    if (links.empty() && known == nullptr)
    {
        return false;
    }
    // The result may be undefined. Object members then keep their old value, while array elements
    // take it.
    ioValue = std::move(result);
    return true;
}

namespace
{

// Whether the object's own properties, read in place, are what its ordered walk of own
// properties gives: no native implementation answers for it and no other task may change it.
bool ReadInPlace(const VJSONObject* inObject)
{
    return inObject->GetImplementation() == nullptr && !inObject->HasStorageLocker();
}

} // namespace

VJSONValue VJSONPointerResolver::_PatchLink(Context& ioContext, VJSONObject* inLink,
                                            const VJSONValue& inTarget)
{
    const VJSONObject* target = inTarget.GetObject();
    // A non-object target is returned as it is, and the link's own members are dropped.
    if (target == nullptr)
    {
        return inTarget;
    }
    std::vector<VJSONObject::OwnProperty> own;
    for (VJSONPropertyConstOrderedIterator i(inLink, VJSONPropertyConstOrderedIterator::eOwnPropertiesOnly);
         i.IsValid(); ++i)
    {
        // The ref member is skipped by comparing raw units, leaving only the members to merge.
        if (i.GetNameUnits() != std::u16string_view(sRefPropertyName))
        {
            own.push_back(VJSONObject::OwnProperty{VJSONKey(i.GetNameUnits()), i.GetValue()});
        }
    }
    if (own.empty())
    {
        // A link with no members besides ref adds nothing, so the target is shared rather than
        // copied.
        return inTarget;
    }
    // Merging copies the target's members for each link that has members of its own, which a
    // document can make quadratic (a chain of links with one member each, many references with a
    // member over one large object): the run copies at most its allowance, which grows with the
    // documents walked (merged objects do not count).
    const size_t copies = target->GetOwnCount() + own.size();
    // For example, a target with 3 members and a link with 2 cost 5 copies. The merge fails once
    // `fMergedMembers` + 5 would exceed `kMergeAllowance` + `kMergeAllowancePerMember` ×
    // `fWalkedMembers`.
    const size_t allowance = kMergeAllowance + kMergeAllowancePerMember * ioContext.fWalkedMembers;
    if (ioContext.fMergedMembers + copies > allowance)
    {
        VString text;
        inLink->GetOwnProperty(RefName()).GetString(text);
        // The error names the link's own reference text. The undefined result makes the chain's
        // holders treat this link as failed.
        _ThrowError(VE_MEMORY_FULL, &text, nullptr);
        return VJSONValue();
    }
    ioContext.fMergedMembers += copies;

    // The target's members, then the link's, which replace those of the same name in place.
    VRefPtr<VJSONObject> merged(new VJSONObject(), true);
    if (ReadInPlace(target))
    {
        // Names are shared with the target's, and the members stored at once.
        std::vector<VJSONObject::OwnProperty> members;
        members.reserve(copies);
        for (const VJSONObject::OwnProperty& property : target->GetOwnProperties())
        {
            members.push_back(property);
        }
        std::move(own.begin(), own.end(), std::back_inserter(members));
        merged->AssignOwn(members);
    }
    else
    {
        // A target with an implementation or a storage locker is read through the ordered walk,
        // member by member.
        for (VJSONPropertyConstOrderedIterator i(target,
                                                 VJSONPropertyConstOrderedIterator::eOwnPropertiesOnly);
             i.IsValid(); ++i)
        {
            merged->SetProperty(i.GetName(), i.GetValue());
        }
        for (const VJSONObject::OwnProperty& property : own)
        {
            merged->SetProperty(property.fKey.GetString(), property.fValue);
        }
    }
    return VJSONValue(merged.Get());
}

void VJSONPointerResolver::_ResolveMerged(Context& ioContext, VJSONObject* ioMerged,
                                          const VJSONObject* inLink, VJSONPointerResolver& inLinkOwner,
                                          VJSONPointerResolver& inTargetOwner)
{
    // Not counted as walked: merged members must not raise the allowance for merging.
    for (VJSONPropertyConstOrderedIterator i(ioMerged, VJSONPropertyConstOrderedIterator::eOwnPropertiesOnly);
         i.IsValid(); ++i)
    {
        // A member the link has itself is resolved in the link's document; all others are resolved
        // in the target's.
        const bool linkOwn = inLink->FindOwnProperty(i.GetName()) != nullptr;
        VJSONValue member = i.GetValue();
        if ((linkOwn ? inLinkOwner : inTargetOwner)._ResolveRecursively(ioContext, member) &&
            !member.IsUndefined())
        {
            // A member is replaced only when it was a reference and resolved to a defined value.
            ioMerged->SetProperty(i.GetName(), member);
        }
    }
}

void VJSONPointerResolver::_ResolveContents(Context& ioContext, VJSONValue& ioValue)
{
    if (VJSONObject* object = ioValue.GetObject())
    {
        // Walked members raise the merge allowance that `_PatchLink` checks.
        ioContext.fWalkedMembers += object->GetOwnCount();
        for (VJSONPropertyConstOrderedIterator i(object,
                                                 VJSONPropertyConstOrderedIterator::eOwnPropertiesOnly);
             i.IsValid(); ++i)
        {
            VJSONValue member = i.GetValue();
            if (_ResolveRecursively(ioContext, member) && !member.IsUndefined())
            {
                object->SetProperty(i.GetName(), member);
            }
        }
    }
    else if (VJSONArray* array = ioValue.GetArray())
    {
        // An array shared by several holders, or holding itself, is walked once.
        if (!ioContext.fHandledArrays.try_emplace(array, array).second)
        {
            return;
        }
        ioContext.fWalkedMembers += array->GetCount();
        for (size_t i = 0; i < array->GetCount(); ++i)
        {
            VJSONValue element = array->GetAt(i);
            if (_ResolveRecursively(ioContext, element))
            {
                // An element is written back whenever it was a reference, even when its result is
                // undefined.
                array->SetAt(i, element, false);
            }
        }
    }
}

} // namespace zorn
