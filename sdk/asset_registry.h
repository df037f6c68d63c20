#pragma once
// The asset registry: every asset the game can load, found by class, and loaded on request.
// Before engine 5.1 an asset record names its object by ObjectPath ("/Game/UI/WBP_Menu.WBP_Menu")
// and its class by AssetClass (a short name); from 5.1 by PackageName plus AssetName and by
// AssetClassPath. The accessors of the other form throw std::logic_error.
#include <cstdint>

#include "sdk/containers.h"
#include "sdk/export.h"
#include "sdk/name.h"
#include "sdk/uobject.h"

struct OSTREL_HOST_API FAssetData {
  FAssetData() = default;

  void SetObjectPath(FName path) { ObjectPath_ = path; }
  void SetPackageName(FName name) { PackageName_ = name; }
  void SetAssetName(FName name) { AssetName_ = name; }
  FName& ObjectPath();
  const FName& ObjectPath() const;
  FName& PackageName() { return PackageName_; }
  const FName& PackageName() const { return PackageName_; }
  FName& PackagePath() { return PackagePath_; }
  FName& AssetName() { return AssetName_; }
  const FName& AssetName() const { return AssetName_; }
  FName& AssetClass();
  const FName& AssetClass() const;
  FTopLevelAssetPath& AssetClassPath();
  const FTopLevelAssetPath& AssetClassPath() const;
  // "/Game/UI/WBP_Menu.WBP_Menu" in either form.
  std::wstring GetObjectPathString() const;
  bool IsValid() const;

  FName ObjectPath_;  // before 5.1
  FName PackageName_;
  FName PackagePath_;
  FName AssetName_;
  FName AssetClass_;                   // before 5.1
  FTopLevelAssetPath AssetClassPath_;  // from 5.1
  std::uint32_t PackageFlags = 0;
};

class OSTREL_HOST_API UAssetRegistry : public UObject {
 public:
  static UClass* StaticClass();
  // Every asset whose class has that short name (and, with search_sub_classes, of every class
  // derived from it). Appends to out; false when the class is unknown.
  bool GetAssetsByClass(FName class_name, TArray<FAssetData>& out, bool search_sub_classes = false) const;
  bool GetAssetsByClass(const FTopLevelAssetPath& class_path, TArray<FAssetData>& out,
                        bool search_sub_classes = false) const;
  bool GetAssetByObjectPath(const std::wstring& object_path, FAssetData& out) const;
};

namespace UAssetRegistryHelpers {
OSTREL_HOST_API UAssetRegistry* GetAssetRegistry();
// The asset, loaded (created) on first use; null for a record that names no asset.
OSTREL_HOST_API UObject* GetAsset(const FAssetData& asset);
}  // namespace UAssetRegistryHelpers
