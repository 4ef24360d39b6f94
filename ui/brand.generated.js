// The product's display name for the pages (the pill page reads it; the
// settings page writes its name in its markup).
"use strict";
var TalvaneBrand = Object.freeze({ displayName: "Тальвейн" });
if (typeof module !== "undefined" && module.exports) module.exports = { TalvaneBrand: TalvaneBrand };
