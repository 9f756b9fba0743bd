/*
 * Only passes the parent on to QObject, which then owns the object.
 */
#include "transfers/NObservedFolders.h"

NObservedFolders::NObservedFolders(QObject* parent) : QObject(parent) {}

NObservedFolders::~NObservedFolders() = default;
