// Validates an OpenAPI document (a file) against the OpenAPI 3.1 schema; prints why it fails.
import { readFileSync } from "node:fs";
import { Validator } from "@seriousme/openapi-schema-validator";

const text = readFileSync(process.argv[2], "utf8");
const validator = new Validator();
const result = await validator.validate(JSON.parse(text));
if (validator.version !== "3.1") {
  console.log(`not OpenAPI 3.1 but ${validator.version}`);
  process.exit(1);
}
if (!result.valid) {
  console.log(JSON.stringify(result.errors, null, 1));
  process.exit(1);
}
console.log("valid");
