// The provider operations one register screen needs, over the session's Rpc.
import {Rpc} from './rpc';
import type {Rec} from './pending';

export interface Field {
  Name: string;
  Type: string;
  Size?: number;
  Precision?: number;
  Scale?: number;
  ProviderFlags: string[];
  ReadOnly: boolean;
  Required: boolean;
  Hidden: boolean;
  AutoInc: boolean;
}

export interface Param {
  Name: string;
  DataType: string;
  Size?: number;
  ArraySize?: number;
}

export interface Packet {
  Metadata?: {Fields: Field[]};
  Rows: unknown[][];
}

export interface ApplyResult {
  ErrorCount: number;
  Errors: {Rows: {Index: number; Kind: string; Message: string}[]}|null;
}

export const PAGE = 200;
export const CONFLICT = 'Record not found or changed by another user';

export class ProviderClient {
  name = '';
  constructor(
      private readonly rpc: Rpc,
      readonly cls: string,
  ) {}

  private call<T>(op: string, params: Record<string, unknown> = {}): Promise<T> {
    return this.rpc.call<T>(`${this.cls}.${op}`, {ProviderName: this.name, ...params});
  }

  async open(): Promise<{params: Param[]; fields: Field[]}> {
    const names = await this.rpc.call<string[]>(`${this.cls}.AS_GetProviderNames`);
    this.name = names[0];
    const p = await this.call<{Params: Param[]}>('AS_GetParams');
    // Column descriptions only (a reset with Count 0 would send none); every search resets.
    const r = await this.call<{Data: Packet}>('AS_GetRecords', {Count: 0, Options: ['MetaData']});
    return {params: p.Params ?? [], fields: r.Data.Metadata?.Fields ?? []};
  }

  // The first page of a search: the open query is closed and run again with these values.
  async first(params: {Name: string; Value: unknown}[]): Promise<unknown[][]> {
    const r = await this.call<{Data: Packet}>(
        'AS_GetRecords', {Count: PAGE, Options: ['Reset'], Params: params});
    return r.Data.Rows;
  }

  // The next page of the session's open query.
  async next(): Promise<unknown[][]> {
    const r = await this.call<{Data: Packet}>('AS_GetRecords', {Count: PAGE});
    return r.Data.Rows;
  }

  apply(delta: unknown): Promise<ApplyResult> {
    return this.call<ApplyResult>('AS_ApplyUpdates', {Delta: delta, MaxErrors: 0});
  }

  async reread(row: Rec): Promise<unknown[]|null> {
    const r = await this.call<{Data: Packet}>('AS_RowRequest', {Row: row});
    return r.Data.Rows[0] ?? null;
  }
}
