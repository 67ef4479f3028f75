import "../web-crypto";
