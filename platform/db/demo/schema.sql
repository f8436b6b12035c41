-- The demo alias: the tables the SQL templates, the logins, the stored
-- queries and the web hook listener read, in SQLite DDL. The declared types
-- are the ones the embedded engine maps to field types (INTEGER, SMALLINT,
-- BIGINT, BOOLEAN, VARCHAR(n), MEMO, FLOAT, CURRENCY, NUMERIC, DATE, TIME,
-- DATETIME, GUID, BLOB). Keys are INTEGER PRIMARY KEY: an insert without a
-- key takes the next one, and LASTAUTOINC reads it back.
--
-- The listener opens QBE and WebHooks on the index "ByApiKey". SQLite keeps
-- index names unique per file, so WebHooks' index is stored as
-- "WebHooks_ByApiKey": the engine looks an index up among the table's own,
-- by its name or "<table>_<name>", so "ByApiKey" finds it. Both are
-- (APIKey, Idx).

CREATE TABLE mastercat (
  Mcatid INTEGER PRIMARY KEY,
  McDescription VARCHAR(60),
  McSortOrder SMALLINT);

CREATE TABLE category (
  Category INTEGER PRIMARY KEY,
  Description VARCHAR(60),
  MasterCat INTEGER);

CREATE TABLE hetype (
  Type INTEGER PRIMARY KEY,
  Description VARCHAR(60),
  Category INTEGER,
  DayRate CURRENCY,
  WeekRate CURRENCY,
  Weight FLOAT);

CREATE TABLE Item (
  Itemref INTEGER PRIMARY KEY,
  Barcode VARCHAR(30),
  Type INTEGER,
  SerialNo VARCHAR(30),
  Notes MEMO,
  PurchaseDate DATE,
  PurchasePrice CURRENCY,
  HoursRun BIGINT,
  Available BOOLEAN NOT NULL DEFAULT TRUE,
  Photo BLOB);

CREATE INDEX Item_ByBarcode ON Item (Barcode);

CREATE TABLE MobileDevices (
  Idx INTEGER PRIMARY KEY,
  xUserID INTEGER,
  DeviceID VARCHAR(100),
  NotificationToken VARCHAR(255),
  Registered DATETIME);

CREATE TABLE Company (
  CompanyCounter INTEGER PRIMARY KEY,
  CompanyName VARCHAR(60),
  Address1 VARCHAR(60), Address2 VARCHAR(60), Address3 VARCHAR(60),
  Town VARCHAR(40), County VARCHAR(40), PostCode VARCHAR(12), Country VARCHAR(40),
  MainTelephone VARCHAR(30), MainFax VARCHAR(30),
  InvAdd1 VARCHAR(60), InvAdd2 VARCHAR(60), InvAdd3 VARCHAR(60),
  Invtown VARCHAR(40), Invcounty VARCHAR(40), InvPostcode VARCHAR(12), InvCountry VARCHAR(40),
  DelAdd1 VARCHAR(60), DelAdd2 VARCHAR(60), DelAdd3 VARCHAR(60),
  DelTown VARCHAR(40), DelPostCode VARCHAR(12), DelCounty VARCHAR(40), Delcountry VARCHAR(40),
  RegAdd1 VARCHAR(60), RegAdd2 VARCHAR(60), RegAdd3 VARCHAR(60),
  RegTown VARCHAR(40), RegCounty VARCHAR(40), RegpostCode VARCHAR(12), RegCountry VARCHAR(40),
  RegNumber VARCHAR(20),
  EmailAddress VARCHAR(100),
  URL VARCHAR(100),
  AccountsTelephone VARCHAR(30), RegOfficeTelephone VARCHAR(30),
  AccountsFax VARCHAR(30), RegOfficeFax VARCHAR(30),
  Cellular VARCHAR(30),
  CreditLimit CURRENCY);

-- People. Fullname lives only here and Email in both Name2 and CONTACTS:
-- the contacts template joins the two and qualifies only C.Email.
CREATE TABLE Name2 (
  NameCounter INTEGER PRIMARY KEY,
  Fullname VARCHAR(100),
  SURNAME VARCHAR(50), FORENAME VARCHAR(50), Nickname VARCHAR(30),
  Address1 VARCHAR(60), Address2 VARCHAR(60), Address3 VARCHAR(60),
  Town VARCHAR(40), County VARCHAR(40), Country VARCHAR(40), Postcode VARCHAR(12),
  Telephone VARCHAR(30), Facsimile VARCHAR(30), Mobile VARCHAR(30),
  EMAIL VARCHAR(100),
  DateOfBirth DATE);

-- A person's role at a company; Recordtype 'ctAddress' marks a contact at
-- a company address.
CREATE TABLE CONTACTS (
  ContactsCounter INTEGER PRIMARY KEY,
  Company INTEGER,
  Person INTEGER,
  Recordtype VARCHAR(20),
  TelephoneNumber VARCHAR(30),
  Position VARCHAR(40),
  Email VARCHAR(100),
  MainContact BOOLEAN NOT NULL DEFAULT FALSE,
  MobileNumber VARCHAR(30));

CREATE INDEX CONTACTS_ByCompany ON CONTACTS (Company);

-- Application users. password is scrambled; the server password of a user's
-- requests is ServerLoginPassword with its second and third groups exchanged.
CREATE TABLE Users (
  UserID INTEGER PRIMARY KEY,
  username VARCHAR(30),
  password VARCHAR(100),
  APIKey GUID,
  ServerLoginID VARCHAR(30),
  ServerLoginPassword VARCHAR(38));

-- Stored queries.
CREATE TABLE QBE (
  IDX INTEGER PRIMARY KEY,
  QBEName VARCHAR(100),
  QueryType INTEGER,
  APIKey GUID,
  QBESQL MEMO,
  Callback GUID);

CREATE INDEX ByApiKey ON QBE (APIKey, IDX);

-- Rows asking for a web hook delivery.
CREATE TABLE Trigger_logs (
  Idx INTEGER PRIMARY KEY,
  APIKey GUID,
  Record_ID INTEGER,
  Posted BOOLEAN NOT NULL DEFAULT FALSE,
  Logged DATETIME);

CREATE TABLE WebHooks (
  Idx INTEGER PRIMARY KEY,
  APIKey GUID,
  WebHookURL VARCHAR(255),
  Description VARCHAR(100));

CREATE INDEX WebHooks_ByApiKey ON WebHooks (APIKey, Idx);

-- Bookings and their lines: the master/detail stored queries.
CREATE TABLE Booking (
  BookingID INTEGER PRIMARY KEY,
  BookingRef VARCHAR(20),
  Company INTEGER,
  Contact INTEGER,
  StartDate DATE,
  EndDate DATE,
  DeliveryTime TIME,
  Created DATETIME,
  Total CURRENCY,
  Confirmed BOOLEAN NOT NULL DEFAULT FALSE,
  Notes MEMO);

CREATE TABLE BookingLine (
  LineID INTEGER PRIMARY KEY,
  BookingID INTEGER NOT NULL,
  Itemref INTEGER,
  Qty SMALLINT,
  Rate CURRENCY,
  Discount NUMERIC(5,2));

CREATE INDEX BookingLine_ByBooking ON BookingLine (BookingID, LineID);
