// VTreeItem: one item of a folder's tree as a listing shows it (its path below the folder, whether
// it is a folder, its size), so that a tree listed before a move can be compared with the one
// listed after it (VFolderDesc::ListItemTree, the folder back end's moves item by item).
//
// Choices and limits:
// - The path is the bytes of the names below the listed folder, '/' between them, as the system
//   gives them; a folder's size is 0 (file systems give folders sizes of their own).
// - Lists are sorted by path, so that two lists of one tree are equal.
#pragma once

#include <cstdint>
#include <string>

namespace zorn
{

struct VTreeItem
{
    std::string fPath;
    bool fIsFolder = false;
    int64_t fSize = 0;

    bool operator==(const VTreeItem&) const = default;
    bool operator<(const VTreeItem& inOther) const { return fPath < inOther.fPath; }
};

} // namespace zorn
