// VJSONClass: construction of instances (initialisers, constructors and the construction level),
// singletons, class identifiers and the obsolete check.
#include "toolbox/json/VJSONClass.h"
#include "toolbox/json/VStorageLocker.h"
#include "toolbox/kernel/errors/VErrorContext.h"
#include "toolbox/kernel/hooks/IProcessServices.h"
#include "toolbox/kernel/hooks/VKernelHooks.h"

namespace zorn
{

namespace
{

// The classes from inClass up to the root, most derived first.
std::vector<VJSONClass*> ChainOf(VJSONClass* inClass)
{
    // Follows GetSuperclass until null, so a class with no superclass gives a chain of one;
    // ConstructInstance reads the chain root-first to count levels and most-derived-first to pick
    // the constructor.
    std::vector<VJSONClass*> chain;
    for (VJSONClass* current = inClass; current != nullptr; current = current->GetSuperclass())
        chain.push_back(current);
    return chain;
}

bool HasConstructor(const VJSONObject* inConstructor)
{
    // A constructor slot counts only when it holds an object with an implementation; the callers
    // below treat an object without one as no constructor.
    return inConstructor != nullptr && inConstructor->GetImplementation() != nullptr;
}

// Splits inID at its first '.' when that is not its first unit: true with both parts.
bool SplitID(const VString& inID, VString& outPrefix, VString& outRest)
{
    // Positions are counted from 1, as the substrings below show: 0 (no dot) and 1 (a leading dot)
    // both refuse the split. For "ab.cd" dot is 3, so the prefix is 2 units from 1 ("ab") and the
    // rest 2 units from 4 ("cd"); "a.b.c" gives "a" and "b.c".
    int32_t dot = inID.FindUniChar(u'.');
    if (dot <= 1)
        return false;
    inID.GetSubString(1, dot - 1, outPrefix);
    inID.GetSubString(dot + 1, inID.GetLength() - dot, outRest);
    return true;
}

bool IsPrefix(const VString& inPrefix, const char* inText)
{
    // The whole literal is compared, so a longer prefix that merely starts with it does not match.
    return inPrefix.CompareToStringRawCase(VString(inText)) == CR_EQUAL;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction

VRefPtr<VJSONObject> VJSONClass::CreateInstanceFromClassObject(VJSONObject* inClassObject,
                                                               VDBLanguageContext* inLanguageContext,
                                                               std::vector<VJSONValue>* inArguments)
{
    VJSONClass* theClass = CastClassObject(inClassObject);
    // A class object that does not cast to a class gives null and runs no code.
    if (theClass == nullptr)
        return nullptr;
    // The arguments reach the constructor: it reads them as its parameters.
    VJSONFunctionContext context(inClassObject, nullptr, inArguments, nullptr, inLanguageContext);
    VRefPtr<VJSONObject> instance;
    // Adopt takes over the reference returned by _NewConstructedInstance instead of adding one; a
    // failed creation gives a null pointer.
    instance.Adopt(theClass->_NewConstructedInstance(inClassObject, &context));
    return instance;
}

VJSONObject* VJSONClass::_NewConstructedInstance(VJSONObject* inClassObject, IJSONFunctionContext* ioContext)
{
    VJSONObject* instance = CreateInstance(inClassObject, ioContext);
    // Construction runs only on an instance CreateInstance actually made; null is passed back as
    // is.
    if (instance != nullptr)
        ConstructInstance(instance, ioContext);
    return instance;
}

void VJSONClass::ConstructInstance(VJSONObject* ioInstance, IJSONFunctionContext* ioContext)
{
    std::vector<VJSONClass*> chain = ChainOf(this);
    uint32_t level = 0;
    // Example: a chain [C, B, A] where only B has a constructor gives level 1, for A; with no
    // constructor in the chain, level is the chain's length.
    for (auto it = chain.rbegin(); it != chain.rend() && !HasConstructor((*it)->fConstructor.Get()); ++it)
        ++level;
    ioInstance->_SetConstructionLevel(level);
    // The instance is marked under construction with that level before any code runs, so
    // CallSuperConstructor and the check in CallConstructor can tell how far construction got.
    ioInstance->_SetUnderConstruction(true);
    // Only this class's initialisers run before the constructor; superclasses' initialisers run
    // when CallSuperConstructor climbs to them.
    _InitProperties(ioInstance, ioContext);
    // Only the most derived class with a constructor is called here; reaching the others is left
    // to that constructor through CallSuperConstructor.
    for (VJSONClass* current : chain)
    {
        if (HasConstructor(current->fConstructor.Get()))
        {
            current->CallConstructor(ioInstance, ioContext);
            break;
        }
    }
    // Whatever the constructor did, the instance ends at this class's depth and no longer under
    // construction.
    ioInstance->_SetConstructionLevel(static_cast<uint32_t>(fDepth));
    ioInstance->_SetUnderConstruction(false);
}

EJSONStatus VJSONClass::_InitProperties(VJSONObject* ioInstance, IJSONFunctionContext* ioContext)
{
    // An unshared class sets its properties directly; a kShared one does the same while a
    // VJSONUser on the instance is alive for the whole call.
    if ((fFlags & kShared) == 0)
        return _CallProperties(ioInstance, ioContext);
    VJSONUser user(ioInstance);
    return _CallProperties(ioInstance, ioContext);
}

EJSONStatus VJSONClass::_CallProperties(VJSONObject* ioInstance, IJSONFunctionContext* ioContext)
{
    // Initialisers run in fInits' order; the first that does not end with eJSONStatusDone stops
    // the loop with its status, leaving the later properties unset.
    for (const auto& [name, initialiser] : fInits)
    {
        VString property(reinterpret_cast<const UniChar*>(name.data()), static_cast<int32_t>(name.size()));
        IJSONObject* implementation = initialiser->GetImplementation();
        if (implementation == nullptr)
        {
            // An initialiser without an implementation stands for a constant: its own "constant"
            // property is stored as is.
            ioInstance->SetProperty(property, initialiser->GetOwnProperty(VString("constant")));
            continue;
        }
        // A fresh context without this-object or arguments, sharing only the caller's base and
        // language contexts, so the initialiser's result is read from it alone.
        VJSONFunctionContext context(nullptr, nullptr, nullptr, ioContext->GetBaseContext(),
                                     ioContext->GetLanguageContext());
        // The initialiser sees the instance in place of its function object.
        EJSONStatus status = implementation->IJSON_CallAsFunction(ioInstance, &context);
        if (status != eJSONStatusDone)
            return status;
        VJSONValue value;
        context.GetResult(value);
        // The instance is asked to make the value shared if it needs to, before the value is
        // stored in it.
        ioInstance->MakeValueSharedIfNecessary(value);
        ioInstance->SetProperty(property, value);
    }
    return eJSONStatusDone;
}

EJSONStatus VJSONClass::CallConstructor(VJSONObject* ioInstance, IJSONFunctionContext* ioContext)
{
    VJSONObject* constructor = fConstructor.Get();
    if (!HasConstructor(constructor))
        return eJSONStatusNotHandled;
    VJSONFunctionContext context(ioInstance, nullptr, ioContext);
    // The instance is the this-object of the call, with the caller's context passed along; the
    // call is told no result is expected.
    context.SetResultIsExpected(false);
    EJSONStatus status = constructor->GetImplementation()->IJSON_CallAsFunction(constructor, &context);
    if (status != eJSONStatusDone)
        return status;
    // The superclass constructors must have run: a constructor between this class and the level
    // the instance reached was skipped.
    for (VJSONClass* current = this;
         current->fDepth > static_cast<int32_t>(ioInstance->GetConstructionLevel());)
    {
        // Climbs while the class reached is deeper than the instance's level: a superclass in that
        // range with a constructor was never called. Example: this class at depth 2, level still
        // 1, a superclass at depth 1 with a constructor gives VE_JSON_SUPER_CONSTRUCTOR_SKIPPED.
        current = current->fSuperclass;
        if (current == nullptr)
            break;
        if (HasConstructor(current->fConstructor.Get()))
        {
            _ThrowError(VE_JSON_SUPER_CONSTRUCTOR_SKIPPED);
            return eJSONStatusFailed;
        }
    }
    return status;
}

EJSONStatus VJSONClass::CallSuperConstructor(IJSONFunctionContext* ioContext)
{
    VJSONObject* instance = ioContext->GetThisObject();
    VJSONClass* scope = ioContext->GetScopeClass();
    // Accepted only from code running on an instance, with a scope class whose depth is above 0;
    // anything else ends in VE_JSON_SUPER_CONSTRUCTOR_OUTSIDE_CONSTRUCTOR.
    if (instance != nullptr && scope != nullptr && scope->fDepth > 0)
    {
        int32_t level = static_cast<int32_t>(instance->GetConstructionLevel());
        if (scope->fDepth > level)
        {
            // The climb stops before leaving a class whose depth is not above the level, or at the
            // root; with scope depth 3 and level 1 it visits the superclasses at depths 2 and 1,
            // each getting its initialisers before its constructor is tried.
            for (VJSONClass* current = scope; current->fDepth > level && current->fSuperclass != nullptr;)
            {
                current = current->fSuperclass;
                current->_InitProperties(instance, ioContext);
                EJSONStatus status = current->CallConstructor(instance, ioContext);
                // The first superclass that has a constructor ends the climb with that
                // constructor's status, success or failure.
                if (status != eJSONStatusNotHandled)
                {
                    // The level goes to the scope's depth on both exits, which is what
                    // CallConstructor checks once the scope's constructor returns.
                    instance->_SetConstructionLevel(static_cast<uint32_t>(scope->fDepth));
                    return status;
                }
            }
            instance->_SetConstructionLevel(static_cast<uint32_t>(scope->fDepth));
            return eJSONStatusNotHandled;
        }
        VJSONClass* instanceClass = instance->GetClass();
        // Already at the scope's depth: still accepted while the instance is under construction or
        // its level differs from its class's depth, and then only the superclass's initialisers
        // run, without calling a constructor.
        if ((instanceClass != nullptr && level != instanceClass->fDepth) || instance->IsUnderConstruction())
        {
            scope->fSuperclass->_InitProperties(instance, ioContext);
            return eJSONStatusDone;
        }
    }
    _ThrowError(VE_JSON_SUPER_CONSTRUCTOR_OUTSIDE_CONSTRUCTOR);
    return eJSONStatusFailed;
}

VError VJSONClass::FinalizeInstance(VJSONObject* ioInstance)
{
    VError result = VE_OK;
    VJSONClass* theClass = ioInstance->GetClass();
    // A class in the chain with a constructor makes this an error naming the most derived such
    // class; the instance is still finalised and the error only returned.
    for (VJSONClass* current = theClass; current != nullptr; current = current->fSuperclass)
    {
        if (HasConstructor(current->fConstructor.Get()))
        {
            result = _ThrowError(VE_JSON_INSTANCE_NEEDS_CONSTRUCTOR, &current->fName);
            break;
        }
    }
    FinalizeInstanceAllowingConstructor(ioInstance);
    return result;
}

VError VJSONClass::FinalizeInstanceAllowingConstructor(VJSONObject* ioInstance)
{
    if (VJSONClass* theClass = ioInstance->GetClass())
        ioInstance->_SetConstructionLevel(static_cast<uint32_t>(theClass->fDepth));
    return VE_OK;
}

EJSONStatus VJSONClass::do_errorOverridingFinalFunction(const VJSONObject* inFunctionObject,
                                                        IJSONFunctionContext* /*ioContext*/)
{
    VString description;
    // The function is named by its _description property, which stays empty when there is no
    // function object or it has no implementation.
    if (inFunctionObject != nullptr && inFunctionObject->GetImplementation() != nullptr)
        inFunctionObject->GetProperty(VString("_description")).GetString(description);
    _ThrowError(VE_JSON_OVERRIDING_FINAL_FUNCTION, &description);
    return eJSONStatusFailed;
}

// ---------------------------------------------------------------------------------------------
// Singletons

VRefPtr<VJSONObject> VJSONClass::GetSingleton(VDBLanguageContext* inLanguageContext,
                                              IJSONFunctionContext* ioContext)
{
    if ((fFlags & kSingleton) == 0)
        return nullptr;
    // Only kShared without kSessionSingleton keeps its singleton in the class; any other singleton
    // class asks the process's singleton provider, and gets null without process services or a
    // provider.
    if ((fFlags & (kShared | kSessionSingleton)) == kShared)
        return GetInternalSingleton(inLanguageContext, ioContext);
    IProcessServices* process = IProcessServices::Get();
    IJSONSingletonProvider* provider = process != nullptr ? process->GetSingletonProvider() : nullptr;
    return provider != nullptr ? provider->GetSingleton(this, inLanguageContext, ioContext) : nullptr;
}

VRefPtr<VJSONObject> VJSONClass::GetInternalSingleton(VDBLanguageContext* inLanguageContext,
                                                      IJSONFunctionContext* ioContext)
{
    // Read and retained under the lock, so a task releasing the slot never pulls the instance
    // from under this one.
    StLocker<VCriticalSection> lock(&fLock);
    // Made once under fLock, constructor included; a null creation leaves the slot empty and the
    // next call tries again.
    if (!fSingleton)
    {
        VRefPtr<VJSONObject> created;
        // With the caller's context the instance is built in it; otherwise a context is made with
        // the class object as its function and the given language context.
        if (ioContext != nullptr)
        {
            created.Adopt(_NewConstructedInstance(fClassObject, ioContext));
        }
        else
        {
            VJSONFunctionContext context(fClassObject, nullptr, nullptr, nullptr, inLanguageContext);
            created.Adopt(_NewConstructedInstance(fClassObject, &context));
        }
        fSingleton = created;
    }
    return fSingleton;
}

VRefPtr<VJSONObject> VJSONClass::_TakeSingleton()
{
    StLocker<VCriticalSection> lock(&fLock);
    // Copied out and cleared under the lock, so a concurrent GetInternalSingleton either retains
    // the old instance first or makes a new one after.
    VRefPtr<VJSONObject> taken = fSingleton;
    fSingleton.Clear();
    return taken;
}

void VJSONClass::ReleaseSingleton()
{
    // The instance goes outside the lock: its release may run code that asks for the class.
    VRefPtr<VJSONObject> taken = _TakeSingleton();
}

// ---------------------------------------------------------------------------------------------
// Class identifiers

VRefPtr<VJSONObject> VJSONClass::GetClassObjectFromID(VJSONClassStore* inStore, const VString& inID)
{
    // An absent store or a null or empty ID finds nothing.
    if (inStore == nullptr || inID.IsNull() || inID.IsEmpty())
        return nullptr;
    VString prefix;
    VString rest;
    // IDs take four forms: "Name" is looked up in inStore, "Zq.Name" in the process store,
    // "cs.Comp.Name" in component store Comp of inStore ("cs.Name" in inStore itself), and
    // "Comp.Name" in component store Comp.
    if (!SplitID(inID, prefix, rest))
        return inStore->GetClassObject(inID);
    if (IsPrefix(prefix, "Zq"))
    {
        VJSONClassStore* process = VJSONClassStore::GetProcessStore();
        return process != nullptr ? process->GetClassObject(rest) : nullptr;
    }
    if (IsPrefix(prefix, "cs"))
    {
        VString component;
        VString name;
        // Only the first dot of the rest splits it: "cs.A.B.C" looks for "B.C" in component A.
        if (!SplitID(rest, component, name))
            return inStore->GetClassObject(rest);
        VRefPtr<VJSONClassStore> store = inStore->GetComponentClassStore(component);
        // An unknown component gives null instead of falling back to inStore.
        return store ? store->GetClassObject(name) : nullptr;
    }
    VRefPtr<VJSONClassStore> store = inStore->GetComponentClassStore(prefix);
    return store ? store->GetClassObject(rest) : nullptr;
}

bool VJSONClass::MatchClassID(VJSONClassStore* inStore, const VString& inID) const
{
    if (inID.IsNull() || inID.IsEmpty())
        return true;
    VString prefix;
    VString rest;
    if (!SplitID(inID, prefix, rest))
        return inStore != nullptr && _MatchClassID(inStore->GetName(), inID);
    if (IsPrefix(prefix, "Zq"))
        return _MatchClassID(VString("zq"), rest);
    if (inStore == nullptr)
        return false;
    if (IsPrefix(prefix, "cs"))
    {
        VString component;
        VString name;
        if (!SplitID(rest, component, name))
            return _MatchClassID(inStore->GetName(), rest);
        VRefPtr<VJSONClassStore> store = inStore->GetComponentClassStore(component);
        return store && _MatchClassID(store->GetName(), name);
    }
    VRefPtr<VJSONClassStore> store = inStore->GetComponentClassStore(prefix);
    return store && _MatchClassID(store->GetName(), rest);
}

bool VJSONClass::_MatchClassID(const VString& inStoreName, const VString& inClassName) const
{
    for (const VJSONClass* current = this; current != nullptr; current = current->fSuperclass)
    {
        // The class and each of its superclasses are tried, so an ID naming any ancestor matches;
        // both store name and class name must be equal.
        if (current->fStoreName.EqualToStringRaw(inStoreName) && current->fName.EqualToStringRaw(inClassName))
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Obsolete classes

bool VJSONClass::IsObsolete() const
{
    for (const VJSONClass* current = this; current != nullptr; current = current->fSuperclass)
    {
        // Any class of the chain makes the whole class obsolete, by its flag or by its source
        // file.
        if (current->fObsolete.load(std::memory_order_relaxed))
            return true;
        if (current->fFile == nullptr)
            continue;
        const detail::VClassFileAccess* files = detail::KernelHooks().fClassFileAccess.load();
        // A file that cannot be read is no error of the caller's.
        StErrorContextInstaller quiet(false, false);
        VTime modified;
        // A file whose time cannot be read is obsolete only when it no longer exists, otherwise
        // the walk goes on; a readable time later than the recorded one makes it obsolete.
        if (files->fGetModificationTime(current->fFile, modified) != VE_OK)
        {
            if (!files->fExists(current->fFile))
                return true;
        }
        else if (current->fModificationTime < modified)
        {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Instances for callers: functions, and one instance per class

bool IsObjectAFormula(const VJSONObject* inObject)
{
    const VJSONClassStore* store = VJSONClassStore::GetProcessStore();
    // An object is a formula when it is an instance of the process store's root function class;
    // without a process store or such a class nothing is.
    if (inObject == nullptr || store == nullptr)
        return false;
    const VJSONClass* function = VJSONClass::CastClassObject(store->GetRootFunctionClass());
    return function != nullptr && inObject->IsInstanceOf(function);
}

bool IsObjectAFormula(const VJSONValue& inValue)
{
    return IsObjectAFormula(inValue.GetObject());
}

VRefPtr<VJSONObject> GetSingletonFromMap(std::map<const VJSONClass*, VRefPtr<VJSONObject>>& ioMap,
                                         const VJSONClass* inClass, VDBLanguageContext* inLanguageContext,
                                         IJSONFunctionContext* ioContext)
{
    if (inClass == nullptr)
        return nullptr;
    // A class already in the map gives its cached instance, and nothing is created.
    if (auto found = ioMap.find(inClass); found != ioMap.end())
        return found->second;
    // Instantiating changes the class's counts only; the class itself is the caller's constant.
    auto* theClass = const_cast<VJSONClass*>(inClass);
    VJSONObject* classObject = theClass->GetClassObject();
    VRefPtr<VJSONObject> instance;
    if (ioContext != nullptr)
    {
        // Only CreateInstance runs here: unlike _NewConstructedInstance, ConstructInstance is not
        // called on the new instance.
        instance.Adopt(theClass->CreateInstance(classObject, ioContext));
    }
    else
    {
        VJSONFunctionContext context(classObject, nullptr, nullptr, nullptr, inLanguageContext);
        instance.Adopt(theClass->CreateInstance(classObject, &context));
    }
    // A failed creation is not cached, so the next call for the class tries again.
    if (instance != nullptr)
        ioMap[inClass] = instance;
    return instance;
}

} // namespace zorn
