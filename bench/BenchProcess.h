// The process whose international manager the collated string operations of a benchmark find, as
// they would in a program. It is handed a manager made beforehand: making one while this process is
// installed would come back here for the manager being made.
#pragma once

#include "toolbox/kernel/hooks/IProcessServices.h"
#include "toolbox/kernel/locale/VIntlMgr.h"

namespace zorn::bench
{

class BenchProcess final : public IProcessServices
{
public:
    explicit BenchProcess(VIntlMgr* inManager) : fManager(inManager) {}
    VIntlMgr* GetIntlMgr() const override { return fManager; }
    ILogger* GetLogger() const override { return nullptr; }
    ILocalizer* GetLocalizer() const override { return nullptr; }
    VJSONClassStore* GetClassStore() const override { return nullptr; }
    bool IsFibersEnabled() const override { return false; }

private:
    VIntlMgr* fManager;
};

} // namespace zorn::bench
