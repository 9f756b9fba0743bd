/*
 * Hands the parent to QObject; construction and destruction do nothing more.
 */
#include "transfers/NClientManager.h"

NClientManager::NClientManager(QObject* parent) : QObject(parent) {}

NClientManager::~NClientManager() = default;
