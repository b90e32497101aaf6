/*
 * Converts value bags to and from XML text, byte streams and DOM elements. Writers dump the bag
 * through DumpXML and put a declaration in front, or walk the bag tree into DOM elements. Readers
 * run VXMLParser with a VXMLBagHandler_UniqueElement at document level. That handler accepts one
 * root element and gives it a VXMLBagHandler, which grows the bag tree as elements open and close.
 * Each reader installs its own error context before parsing, so its result is the last error
 * pushed during the parse rather than the parser's boolean. The stream form must be read back in
 * the order it is written: the version word, then the text.
 */
#include "toolbox/intl/VValueBagXML.h"

#include "toolbox/files/IFile.h"
#include "toolbox/files/VFolder.h"
#include "toolbox/intl/VXMLParser.h"
#include "toolbox/kernel/errors/VErrorContext.h"
#include "toolbox/kernel/streams/VStream.h"
#include "toolbox/kernel/tasks/VTask.h"
#include "toolbox/kernel/values/VBagArray.h"
#include "toolbox/kernel/values/VValueBag.h"

namespace zorn
{

namespace
{

// Written ahead of the text by WriteBagToStreamInXML and compared by ReadBagFromStreamInXML;
// changing it makes every stream written with the old value refused.
constexpr int32_t kStreamVersion = 1;

// The bag's XML under the element name, without declaration (indented from level 0, or not at all).
VError _BagToXML(const VValueBag& inBag, const VString& inElementName, bool inIndent, VString& outXML)
{
    // Cleared first so the result holds only this bag's XML, whatever the caller passed in.
    outXML.Clear();
    return inBag.DumpXML(outXML, inElementName, inIndent);
}

// Holds back the calling task's debug reports and breaks for the scope.
class StQuietDebugReports
{
public:
    // With no current task there is nothing to silence; the destructor tests the same pointer, so
    // setup and teardown always stay paired.
    StQuietDebugReports() : fTask(VTask::GetCurrent())
    {
        if (fTask != nullptr)
        {
            fTask->GetDebugContext().StartLowLevelMode();
            fTask->GetDebugContext().DisableBreak();
        }
    }
    ~StQuietDebugReports()
    {
        if (fTask != nullptr)
        {
            // Undone in the reverse order of the constructor.
            fTask->GetDebugContext().EnableBreak();
            fTask->GetDebugContext().StopLowLevelMode();
        }
    }
    StQuietDebugReports(const StQuietDebugReports&) = delete;
    StQuietDebugReports& operator=(const StQuietDebugReports&) = delete;

private:
    VTask* fTask;
};

// Shared body of the two LoadBagFromXML overloads; TParse runs the parse itself on the given
// parser and handler. Both guards are made before the parser, so every error pushed while parsing
// lands in this context and debug reports stay held back until the function returns.
template <class TParse>
VError _LoadBag(const TParse& inParse, const VString& inElementName, VValueBag& outBag,
                const VString* inEntitiesBaseURL, VFolder* inEntitiesFolder)
{
    StQuietDebugReports quiet;
    StErrorContextInstaller errors;
    VXMLParser parser;
    auto* handler = new VXMLBagHandler_UniqueElement(&outBag, inElementName);
    // The folder is used only when the base URL and the folder are both given and the folder
    // exists; otherwise this handler offers no local folder for external entities.
    if (inEntitiesBaseURL != nullptr && inEntitiesFolder != nullptr && inEntitiesFolder->Exists())
    {
        handler->SetEntitiesLocalFolder(*inEntitiesBaseURL, inEntitiesFolder);
    }
    inParse(parser, handler);
    // Drops the creation reference; the parser retains the handler for as long as it runs. The
    // parse's boolean is ignored here, so success is judged by the collected errors alone.
    handler->Release();
    return errors.GetLastError();
}

// "xmlns" or "xmlns:prefix".
bool _IsNamespaceDeclaration(const VString& inName)
{
    static constexpr char kXMLNS[] = "xmlns";
    const int32_t length = inName.GetLength();
    const UniChar* units = inName.GetCPointer();
    // Compares the first five code units with "xmlns" one at a time and stops at the end of the
    // name: "xmlns" and "xmlns:p" give true, while "xml", "xmlnsx" and "Xmlns" give false.
    for (int32_t i = 0; i < 5; ++i)
    {
        if (i >= length || units[i] != static_cast<UniChar>(kXMLNS[i]))
        {
            return false;
        }
    }
    return length == 5 || units[5] == u':';
}

} // namespace

// -----------------------------------------------------------------------------------------------
// Writing
// -----------------------------------------------------------------------------------------------

VError WriteBagToFileInXML(const VValueBag& inBag, const VString& inElementName, IFile* inFile, bool inIndent)
{
    if (inFile == nullptr)
    {
        return VE_OK;
    }
    VString xml;
    VError error = _BagToXML(inBag, inElementName, inIndent, xml);
    if (error != VE_OK)
    {
        return error;
    }
    // The UTF-8 declaration matches the charset that SetContentAsString writes with below.
    VString text("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    text.AppendString(xml);
    // SetContent stages the bytes and swaps them in whole: on failure the old file stays as it
    // was, or no file is left.
    return inFile->SetContentAsString(text, CharSet::VTC_UTF_8, eCRM_NONE, false);
}

VError WriteBagToStreamInXML(const VValueBag& inBag, VStream* inStream)
{
    if (inStream == nullptr)
    {
        return VE_INVALID_PARAMETER;
    }
    VString xml;
    // The element name is fixed to "bag", which is the name ReadBagFromStreamInXML expects.
    VError error = _BagToXML(inBag, VString("bag"), false, xml);
    if (error != VE_OK)
    {
        return error;
    }
    VString text("<?xml version=\"1.0\" encoding=\"UTF-16\"?>");
    text.AppendString(xml);
    int32_t version = kStreamVersion;
    // The two writes are not checked one by one; the stream's last error is returned once both are
    // done.
    inStream->PutLongs(&version, 1);
    text.WriteToStream(inStream);
    return inStream->GetLastError();
}

// -----------------------------------------------------------------------------------------------
// Reading
// -----------------------------------------------------------------------------------------------

VError ReadBagFromStreamInXML(VValueBag& outBag, VStream* inStream)
{
    if (inStream == nullptr)
    {
        return VE_INVALID_PARAMETER;
    }
    int32_t version = 0;
    // Read in the writer's order: the version word first, then the text.
    VError error = inStream->GetLong(version);
    if (error != VE_OK)
    {
        return error;
    }
    if (version != kStreamVersion)
    {
        // An unknown form is no success: the bag stays as it was.
        return _ThrowError(VE_STREAM_BAD_SIGNATURE);
    }
    VString text;
    error = text.ReadFromStream(inStream);
    if (error != VE_OK)
    {
        return error;
    }
    // This parse gets only XML_RefuseInternalSubset and no entities folder, and, unlike
    // LoadBagFromXML, it does not hold back debug reports.
    StErrorContextInstaller errors;
    VXMLParser parser;
    auto* handler = new VXMLBagHandler_UniqueElement(&outBag, VString("bag"));
    parser.Parse(text, handler, XML_RefuseInternalSubset);
    handler->Release();
    // The result is the last error pushed by the parser or the handlers during the parse.
    error = errors.GetLastError();
    return error;
}

VError LoadBagFromXML(const VString& inText, const VString& inElementName, VValueBag& outBag,
                      uint32_t inParseFlags, const VString* inEntitiesBaseURL, VFolder* inEntitiesFolder)
{
    // The caller's flags are kept and XML_RefuseInternalSubset is always added, so no caller can
    // allow an internal subset through this function.
    return _LoadBag([&](VXMLParser& parser, IXMLHandler* handler)
                    { parser.Parse(inText, handler, inParseFlags | XML_RefuseInternalSubset); },
                    inElementName, outBag, inEntitiesBaseURL, inEntitiesFolder);
}

VError LoadBagFromXML(IFile* inFile, const VString& inElementName, VValueBag& outBag, uint32_t inParseFlags,
                      const VString* inEntitiesBaseURL, VFolder* inEntitiesFolder)
{
    return _LoadBag([&](VXMLParser& parser, IXMLHandler* handler)
                    { parser.Parse(inFile, handler, inParseFlags | XML_RefuseInternalSubset); },
                    inElementName, outBag, inEntitiesBaseURL, inEntitiesFolder);
}

// -----------------------------------------------------------------------------------------------
// DOM forms
// -----------------------------------------------------------------------------------------------

VError WriteBagToDomXML(const VValueBag& inBag, VXMLDOMNode_opaque* inNode,
                        std::vector<VXMLDOMNode_opaque*>* inCreatedElements)
{
    // Only an element node can take attributes and children; any other node is refused before the
    // cast below.
    VXMLDOMElement_opaque* element = IXMLDomWrapper::GetNodeElement(inNode);
    if (element == nullptr)
    {
        return VE_INVALID_PARAMETER;
    }
    auto* domElement = reinterpret_cast<XERCES_CPP_NAMESPACE::DOMElement*>(element);
    return WriteBagToDomXMLElement(inBag, domElement, inCreatedElements) ? VE_OK : VE_UNKNOWN_ERROR;
}

bool WriteBagToDomXMLElement(const VValueBag& inBag, XERCES_CPP_NAMESPACE::DOMElement* inElement,
                             std::vector<VXMLDOMNode_opaque*>* inCreatedElements)
{
    // Each step: a bag and the element it is written into; children are queued rather than
    // written by recursion, in document order.
    struct Step
    {
        const VValueBag* fBag;
        VXMLDOMElement_opaque* fElement;
    };
    // An element with no owning document is refused before anything is written.
    auto* root = reinterpret_cast<VXMLDOMElement_opaque*>(inElement);
    if (root == nullptr ||
        IXMLDomWrapper::GetNodeDocument(IXMLDomWrapper::GetNodeFromNodeElement(root)) == nullptr)
    {
        return false;
    }
    // Starts from the given bag and element; the loop ends once every queued bag has been written.
    std::vector<Step> pending{{&inBag, root}};
    while (!pending.empty())
    {
        Step step = pending.back();
        pending.pop_back();
        const VValueBag& bag = *step.fBag;
        // Namespace declarations first: an attribute whose prefix is not bound yet is refused.
        for (int32_t k = 0; k < 2 * bag.GetAttributesCount(); ++k)
        {
            // Each attribute is visited twice over k. With 3 attributes, k = 0..2 gives i = 1, 2,
            // 3 and takes only namespace declarations, then k = 3..5 gives i = 1, 2, 3 again and
            // takes the rest. With no attributes the bound is 0, so the modulo is never reached.
            const bool declarations = k < bag.GetAttributesCount();
            const int32_t i = 1 + k % bag.GetAttributesCount();
            VString name;
            const VValueSingle* value = bag.GetNthAttribute(i, &name);
            if (value == nullptr || _IsNamespaceDeclaration(name) != declarations)
            {
                continue;
            }
            // The CDATA attribute is not a namespace declaration, so it is handled in the second
            // pass, before any child element of this bag exists.
            if (name.EqualToStringRaw(VString("<>")))
            {
                // The bag's text becomes the element's text, as in the text form.
                VString text;
                value->GetString(text);
                if (!IXMLDomWrapper::SetNodeElementValue(step.fElement, text))
                {
                    return false;
                }
                continue;
            }
            VString text;
            // Strings go as they are; other kinds go through their XML text and are then unescaped
            // once.
            if (value->GetValueKind() == VK_STRING)
            {
                value->GetString(text);
            }
            else
            {
                value->GetXMLString(text, 0);
                text.TranscodeFromXML();
            }
            if (!IXMLDomWrapper::SetNodeElementAttribute(step.fElement, name, text, false, nullptr))
            {
                // A failure stops the whole walk at once; elements and attributes already set stay
                // in the DOM.
                return false;
            }
        }
        // This bag's children are created now, in list order, then queued in reverse so the first
        // child is popped next. With children A, B, C the pending tail is C, B, A, so A is written
        // first, giving depth-first document order.
        std::vector<Step> children;
        for (int32_t i = 1; i <= bag.GetElementNamesCount(); ++i)
        {
            VString name;
            const VBagArray* list = bag.GetNthElementName(i, &name);
            for (int32_t j = 1; list != nullptr && j <= list->GetCount(); ++j)
            {
                const VValueBag* child = list->GetNth(j);
                if (child == nullptr)
                {
                    continue;
                }
                VXMLDOMElement_opaque* created = IXMLDomWrapper::AddNodeElement(step.fElement, name);
                if (created == nullptr)
                {
                    return false;
                }
                if (inCreatedElements != nullptr)
                {
                    // The node of each created element is appended in creation order, before its
                    // subtree is written, so the caller gets it even if a later step fails.
                    inCreatedElements->push_back(IXMLDomWrapper::GetNodeFromNodeElement(created));
                }
                children.push_back(Step{child, created});
            }
        }
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return true;
}

VError ReadBagFromDomXML(VXMLDOMNode_opaque* inNode, VValueBag& outBag)
{
    VXMLDOMElement_opaque* element = IXMLDomWrapper::GetNodeElement(inNode);
    if (element == nullptr)
    {
        return VE_XML_ERROR;
    }
    VString name;
    IXMLDomWrapper::GetNodeElementName(element, name);
    StErrorContextInstaller errors;
    auto* handler = new VXMLBagHandler_UniqueElement(&outBag, name);
    bool walked = IXMLDomWrapper::Parse(inNode, handler);
    handler->Release();
    VError error = errors.GetLastError();
    // An error pushed during the walk takes precedence; a walk that reports failure without
    // pushing one gives VE_XML_ERROR.
    if (error != VE_OK)
    {
        return error;
    }
    return walked ? VE_OK : VE_XML_ERROR;
}

// -----------------------------------------------------------------------------------------------
// Handlers
// -----------------------------------------------------------------------------------------------

VXMLBagHandler::VXMLBagHandler(VValueBag* inBag) : fBags(new VBagArray)
{
    // fBags and fTexts grow and shrink together, one text slot per open bag, starting with the
    // root bag passed in.
    fBags->AddTail(inBag);
    fTexts.emplace_back();
}

VXMLBagHandler::~VXMLBagHandler()
{
    // A parse that stopped early still leaves the text it read.
    while (fBags->GetCount() > 0)
    {
        // Flushed before removal so each text goes to its own bag, deepest bag first and the root
        // bag last.
        _FlushText();
        fBags->DeleteNth(fBags->GetCount());
    }
    fBags->Release();
}

void VXMLBagHandler::_FlushText()
{
    // Nothing is left to flush once every slot has been popped.
    if (fTexts.empty())
    {
        return;
    }
    VValueBag* top = fBags->GetNth(fBags->GetCount());
    // Empty text is not appended, so an element with no character data adds nothing to the CDATA
    // attribute.
    if (top != nullptr && !fTexts.back().IsEmpty())
    {
        top->AppendToCData(fTexts.back());
    }
    fTexts.pop_back();
}

IXMLHandler* VXMLBagHandler::StartElement(const VString& inElementName)
{
    // A null top bag declines the element; the parser then ignores it and everything inside it.
    VValueBag* top = fBags->GetNth(fBags->GetCount());
    if (top == nullptr)
    {
        return nullptr;
    }
    // The new bag is added to its parent under the element's name and pushed as the new top; its
    // creation reference is dropped once both the parent and fBags hold it.
    auto* child = new VValueBag;
    top->AddElement(VValueBag::StKey(inElementName), child);
    fBags->AddTail(child);
    fTexts.emplace_back();
    child->Release();
    // One handler serves every nesting level; this retain matches the release the caller makes for
    // each handler it gets back.
    Retain();
    return this;
}

void VXMLBagHandler::EndElement(const VString& /*inElementName*/)
{
    // The element's name is not checked: the parser's nesting alone decides which bag is closed.
    if (fBags->GetCount() > 0)
    {
        _FlushText();
        fBags->DeleteNth(fBags->GetCount());
    }
}

void VXMLBagHandler::SetAttribute(const VString& inName, const VString& inValue)
{
    if (VValueBag* top = fBags->GetNth(fBags->GetCount()))
    {
        // Every attribute is stored as a string, whatever its meaning in the document.
        top->SetString(VValueBag::StKey(inName), inValue);
    }
}

void VXMLBagHandler::SetText(const VString& inText)
{
    if (!fTexts.empty())
    {
        // An element's text chunks are joined in arrival order, including text that lies between
        // its child elements.
        fTexts.back().AppendString(inText);
    }
}

VXMLBagHandler_UniqueElement::VXMLBagHandler_UniqueElement(VValueBag* inBag, const VString& inElementName)
    : fBag(inBag), fElementName(inElementName)
{
    // Kept alive for as long as this handler exists, because the root's VXMLBagHandler is built
    // from it later.
    fBag->Retain();
}

VXMLBagHandler_UniqueElement::~VXMLBagHandler_UniqueElement()
{
    fBag->Release();
}

IXMLHandler* VXMLBagHandler_UniqueElement::StartElement(const VString& inElementName)
{
    // Counts every element started at document level, matching or not, so only the first root can
    // ever be accepted.
    ++fRootCount;
    if (fRootCount > 1 || (!fElementName.IsEmpty() && !fElementName.EqualToString(inElementName, false)))
    {
        return nullptr;
    }
    // With no expected name, the first root's name is adopted and then reported by GetElementName.
    if (fElementName.IsEmpty())
    {
        fElementName = inElementName;
    }
    // The root gets a handler on the bag itself, so its attributes and text fill the caller's bag;
    // the caller receives the handler's creation reference.
    return new VXMLBagHandler(fBag);
}

} // namespace zorn
