#pragma once

#include <QString>

// The clusters of route groups are written as two-letter country codes ("HK")
// or as Simplified Chinese country names ("日本"). One fixed table of 56
// countries gives their names and the world region by which route lists are
// ordered. Tables are built on first use and only read afterwards.

// World regions in list order; kRegionOther also stands for every cluster
// that is not recognised.
constexpr int kRegionNorthAmerica = 0;
constexpr int kRegionAsia = 1; // Asia and the Middle East
constexpr int kRegionEurope = 2;
constexpr int kRegionOther = 3;

// Upper-case code of a Chinese country name (also the short forms 沙特 and
// 印尼); empty when the name is not in the table.
QString countryCodeForChineseName(const QString &name);

// A lower-case two-letter code (any two ASCII letters, known or not, or the
// code of a Chinese name), the file name stem of the cluster's flag; empty
// for anything else.
QString normalizeCountryCode(const QString &cluster);

// Names of a code in the table, in any letter case; empty otherwise.
QString countryEnglishName(const QString &code);
QString countryChineseName(const QString &code);

int clusterRegionGroup(const QString &cluster);
