#pragma once
// The chunk details dialogs: one table of the sub-chunks of a TONE, TEXT, LDB
// or PLMN chunk, and a button that copies it to the clipboard.

#include "app/details_table.h"
#include "frame/dialog.h"

class CkelNokiaFlash;

class CkelDetails : public frame::Dialog {
public:
    explicit CkelDetails(frame::Dialog* parent);
    // The table of any kind of the registry.
    CkelDetails(frame::Dialog* parent, DetailsKind kind);

    void DoDataExchange() override;
    bool OnInitDialog() override;

    virtual CkelNokiaFlash* GetDocument() const { return document_; }
    void SetDocument(CkelNokiaFlash* document) { document_ = document; }
    // The TONE table, or the kind's the dialog was made for.
    virtual void FillList();
    // Copies every row of the list, cells joined by TAB, rows ending in CR LF.
    void CopyToClipboard();

protected:
    void FillFromTable(DetailsKind kind);

    frame::ListControl* list_ = nullptr;

private:
    CkelNokiaFlash* document_ = nullptr;
    DetailsKind kind_ = DetailsKind::tone;
};

class CkelDetailsTEXT : public CkelDetails {
public:
    using CkelDetails::CkelDetails;
    void FillList() override { FillFromTable(DetailsKind::text); }
};

class CkelDetailsLDB : public CkelDetails {
public:
    using CkelDetails::CkelDetails;
    void FillList() override { FillFromTable(DetailsKind::ldb); }
};

class CkelDetailsPLMN : public CkelDetails {
public:
    using CkelDetails::CkelDetails;
    void FillList() override { FillFromTable(DetailsKind::plmn); }
};
